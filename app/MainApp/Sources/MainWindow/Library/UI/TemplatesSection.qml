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
    readonly property TemplatesSectionModel model: section

    TemplatesSectionModel {
        id: section
        context: root.context
        undoManager: root.undoManager
    }

    InspectorSplit {
        anchors.fill: parent
        presented: section.editorKind !== ""
        minimumWidth: 320
        idealWidth: 380
        maximumWidth: 520
        onCollapsedByUser: section.closeInspector()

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
                    text: section.searchText
                    onTextEdited: section.searchText = text
                    Accessible.name: "Filter templates"
                }
                Item { Layout.minimumWidth: 12 }
                Text {
                    objectName: "templates-summary"
                    text: section.summary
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
                    visible: section.contentKind === "table"
                    section: section
                }
                BusyIndicator {
                    objectName: "templates-loading"
                    anchors.centerIn: parent
                    visible: section.contentKind === "loading"
                    running: visible
                    Accessible.name: "Loading templates\u2026"
                }
                EmptyState {
                    objectName: "templates-empty"
                    anchors.fill: parent
                    visible: section.contentKind === "empty"
                    title: section.emptyTitle
                    systemImage: section.emptySymbol
                    message: section.emptyMessage
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            ListFooterBar {
                Layout.fillWidth: true
                add: FooterAction {
                    name: "Add Template"
                    help: "Add a template."
                    a11yID: "templates-add-template"
                    isEnabled: section.canAdd
                    onTriggered: section.beginAdd()
                }
                remove: FooterAction {
                    name: "Delete Template"
                    help: section.deleteHelp
                    a11yID: "templates-delete-template"
                    isEnabled: section.canDelete
                    onTriggered: section.requestDelete("")
                }
                duplicate: FooterAction {
                    name: "Duplicate"
                    help: section.duplicateHelp
                    a11yID: "templates-duplicate-template"
                    isEnabled: section.canDuplicate
                    onTriggered: section.duplicate("")
                }
            }
        }

        inspector: Loader {
            anchors.fill: parent
            active: section.editorKind !== ""
            sourceComponent: TemplateInspector { section: section }
        }
    }

    Dialog {
        objectName: "templates-delete-confirmation"
        anchors.centerIn: parent
        modal: true
        visible: section.deletionPresented
        title: section.deletionTitle
        width: 400
        closePolicy: Popup.CloseOnEscape
        onRejected: section.dismissDelete()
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
                onClicked: section.confirmDelete()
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
        visible: section.failurePresented
        title: section.failureTitle
        width: 380
        closePolicy: Popup.CloseOnEscape
        onClosed: section.dismissFailure()
        contentItem: Text {
            text: section.failureMessage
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
