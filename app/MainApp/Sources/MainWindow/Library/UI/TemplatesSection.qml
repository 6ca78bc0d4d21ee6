import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// The Templates section: the filterable table beside the template inspector, add, delete and
// duplicate in the footer, the delete confirmation and the failure alert.
Item {
    id: root
    objectName: "templates-section"
    required property LibraryContext context
    property UndoManager undoManager: null
    readonly property TemplatesSectionModel model: sectionModel

    TemplatesSectionModel {
        id: sectionModel
        context: root.context
        undoManager: root.undoManager
    }

    InspectorSplit {
        anchors.fill: parent
        presented: sectionModel.editorKind !== ""
        minimumWidth: 320
        idealWidth: 380
        maximumWidth: 520
        onCollapsedByUser: sectionModel.closeInspector()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                SymbolIcon {
                    width: 14
                    height: 14
                    symbol: "line.3.horizontal.decrease"
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                TextField {
                    objectName: "templates-filter"
                    Layout.fillWidth: true
                    placeholderText: "Filter templates"
                    background: null
                    text: sectionModel.searchText
                    onTextEdited: sectionModel.searchText = text
                    Accessible.name: "Filter templates"
                }
                Item { Layout.minimumWidth: 12 }
                Text {
                    objectName: "templates-summary"
                    text: sectionModel.summary
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                TemplatesTable {
                    anchors.fill: parent
                    visible: sectionModel.contentKind === "table"
                    section: sectionModel
                }
                Column {
                    objectName: "templates-loading"
                    anchors.centerIn: parent
                    visible: sectionModel.contentKind === "loading"
                    spacing: 6
                    BusyIndicator {
                        anchors.horizontalCenter: parent.horizontalCenter
                        running: parent.visible
                    }
                    Text {
                        text: "Loading templates\u2026"
                        color: Theme.secondary
                        font.pixelSize: Theme.captionSize
                    }
                }
                EmptyState {
                    objectName: "templates-empty"
                    anchors.fill: parent
                    visible: sectionModel.contentKind === "empty"
                    title: sectionModel.emptyTitle
                    systemImage: sectionModel.emptySymbol
                    message: sectionModel.emptyMessage
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            ListFooterBar {
                Layout.fillWidth: true
                add: FooterAction {
                    name: "Add Template"
                    help: "Add a template."
                    a11yID: "templates-add-template"
                    isEnabled: sectionModel.canAdd
                    onTriggered: sectionModel.beginAdd()
                }
                remove: FooterAction {
                    name: "Delete Template"
                    help: sectionModel.deleteHelp
                    a11yID: "templates-delete-template"
                    isEnabled: sectionModel.canDelete
                    onTriggered: sectionModel.requestDelete("")
                }
                duplicate: FooterAction {
                    name: "Duplicate"
                    help: sectionModel.duplicateHelp
                    a11yID: "templates-duplicate-template"
                    isEnabled: sectionModel.canDuplicate
                    onTriggered: sectionModel.duplicate("")
                }
            }
        }

        inspector: Loader {
            anchors.fill: parent
            active: sectionModel.editorKind !== ""
            sourceComponent: TemplateInspector { section: sectionModel }
        }
    }

    Dialog {
        objectName: "templates-delete-confirmation"
        anchors.centerIn: parent
        modal: true
        visible: sectionModel.deletionPresented
        title: sectionModel.deletionTitle
        width: 400
        closePolicy: Popup.CloseOnEscape
        onRejected: sectionModel.dismissDelete()
        contentItem: Text {
            text: "Summaries already written with it keep their text. Meetings that used it fall back to General if they are regenerated."
            wrapMode: Text.WordWrap
            color: Theme.primary
            font.pixelSize: Theme.bodySize
        }
        footer: DialogButtonBox {
            Button {
                objectName: "templates-delete-confirm"
                text: "Delete"
                palette.buttonText: Theme.red
                onClicked: sectionModel.confirmDelete()
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    Dialog {
        objectName: "templates-failure-alert"
        anchors.centerIn: parent
        modal: true
        visible: sectionModel.failurePresented
        title: sectionModel.failureTitle
        width: 380
        closePolicy: Popup.CloseOnEscape
        onClosed: sectionModel.dismissFailure()
        contentItem: Text {
            text: sectionModel.failureMessage
            wrapMode: Text.WordWrap
            color: Theme.primary
            font.pixelSize: Theme.bodySize
        }
        footer: DialogButtonBox {
            Button {
                objectName: "templates-failure-dismiss"
                text: "Dismiss"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
