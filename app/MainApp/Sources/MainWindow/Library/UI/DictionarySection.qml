import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// The Dictionary section: the filterable terms table beside the term inspector, the footer's
// add and delete, the delete confirmation and the failure alert. Made anew per workspace.
Item {
    id: root
    objectName: "dictionary-section"
    required property LibraryContext context
    property UndoManager undoManager: null
    readonly property DictionarySectionModel model: sectionModel

    DictionarySectionModel {
        id: sectionModel
        context: root.context
        undoManager: root.undoManager
    }

    InspectorSplit {
        anchors.fill: parent
        presented: sectionModel.editorKind !== ""
        minimumWidth: 260
        idealWidth: 300
        maximumWidth: 380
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
                    id: filterField
                    objectName: "dictionary-filter"
                    Layout.fillWidth: true
                    placeholderText: "Filter terms"
                    background: null
                    text: sectionModel.searchText
                    onTextEdited: sectionModel.searchText = text
                    Accessible.name: "Filter terms"
                }
                Item { Layout.minimumWidth: 12 }
                Text {
                    objectName: "dictionary-summary"
                    text: sectionModel.summary
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                DictionaryTermsTable {
                    anchors.fill: parent
                    visible: sectionModel.contentKind === "table"
                    section: sectionModel
                }
                Column {
                    objectName: "dictionary-loading"
                    anchors.centerIn: parent
                    visible: sectionModel.contentKind === "loading"
                    spacing: 6
                    BusyIndicator {
                        anchors.horizontalCenter: parent.horizontalCenter
                        running: parent.visible
                    }
                    Text {
                        text: "Loading Dictionary\u2026"
                        color: Theme.secondary
                        font.pixelSize: Theme.captionSize
                    }
                }
                EmptyState {
                    objectName: "dictionary-empty"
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
                    name: "Add Term"
                    help: "Add a term."
                    a11yID: "dictionary-add-term"
                    isEnabled: sectionModel.canAddTerm
                    onTriggered: sectionModel.beginAdd()
                }
                remove: FooterAction {
                    name: "Delete Term"
                    help: sectionModel.deleteHelp
                    a11yID: "dictionary-delete-term"
                    isEnabled: sectionModel.canDeleteTerm
                    onTriggered: sectionModel.requestDelete("")
                }
            }
        }

        inspector: Loader {
            anchors.fill: parent
            active: sectionModel.editorKind !== ""
            sourceComponent: DictionaryInspector { section: sectionModel }
        }
    }

    Dialog {
        id: confirmation
        objectName: "dictionary-delete-confirmation"
        anchors.centerIn: parent
        modal: true
        visible: sectionModel.deletionPresented
        title: sectionModel.deletionTitle
        width: 380
        closePolicy: Popup.CloseOnEscape
        onRejected: sectionModel.dismissDelete()
        contentItem: Text {
            text: "Future transcripts will no longer use this term. Existing corrected transcripts will not change."
            wrapMode: Text.WordWrap
            color: Theme.primary
            font.pixelSize: Theme.bodySize
        }
        footer: DialogButtonBox {
            Button {
                objectName: "dictionary-delete-confirm"
                text: "Delete"
                palette.buttonText: Theme.red
                onClicked: sectionModel.confirmDelete()
            }
            Button {
                objectName: "dictionary-delete-cancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    Dialog {
        objectName: "dictionary-failure-alert"
        anchors.centerIn: parent
        modal: true
        visible: sectionModel.failurePresented
        title: sectionModel.failureTitle
        width: 360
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
                objectName: "dictionary-failure-dismiss"
                text: "Dismiss"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
