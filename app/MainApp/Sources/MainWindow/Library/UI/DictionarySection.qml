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
    readonly property DictionarySectionModel model: section

    DictionarySectionModel {
        id: section
        context: root.context
        undoManager: root.undoManager
    }

    InspectorSplit {
        anchors.fill: parent
        presented: section.editorKind !== ""
        minimumWidth: 260
        idealWidth: 300
        maximumWidth: 380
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
                    id: filterField
                    objectName: "dictionary-filter"
                    Layout.fillWidth: true
                    placeholderText: "Filter terms"
                    background: null
                    text: section.searchText
                    onTextEdited: section.searchText = text
                    Accessible.name: "Filter terms"
                }
                Item { Layout.minimumWidth: 12 }
                Text {
                    objectName: "dictionary-summary"
                    text: section.summary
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
                    visible: section.contentKind === "table"
                    section: section
                }
                BusyIndicator {
                    objectName: "dictionary-loading"
                    anchors.centerIn: parent
                    visible: section.contentKind === "loading"
                    running: visible
                    Accessible.name: "Loading Dictionary\u2026"
                }
                EmptyState {
                    objectName: "dictionary-empty"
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
                    name: "Add Term"
                    help: "Add a term."
                    a11yID: "dictionary-add-term"
                    isEnabled: section.canAddTerm
                    onTriggered: section.beginAdd()
                }
                remove: FooterAction {
                    name: "Delete Term"
                    help: section.deleteHelp
                    a11yID: "dictionary-delete-term"
                    isEnabled: section.canDeleteTerm
                    onTriggered: section.requestDelete("")
                }
            }
        }

        inspector: Loader {
            anchors.fill: parent
            active: section.editorKind !== ""
            sourceComponent: DictionaryInspector { section: section }
        }
    }

    Dialog {
        id: confirmation
        objectName: "dictionary-delete-confirmation"
        anchors.centerIn: parent
        modal: true
        visible: section.deletionPresented
        title: section.deletionTitle
        width: 380
        closePolicy: Popup.CloseOnEscape
        onRejected: section.dismissDelete()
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
                onClicked: section.confirmDelete()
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
        visible: section.failurePresented
        title: section.failureTitle
        width: 360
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
                objectName: "dictionary-failure-dismiss"
                text: "Dismiss"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
