import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Storage

// What one category holds: the header, a sortable multi-selection table (or the meeting-text
// breakdown) and the buttons that fit; removal waits for a confirmation.
Pane {
    id: root
    required property StoragePaneModel pane
    property bool confirming: false

    implicitWidth: 720
    implicitHeight: 480
    padding: 18
    background: Rectangle { color: Theme.system.window; radius: 10; border.color: Theme.separator }

    readonly property var widths: root.pane.detailColumns.length === 4 ? [0.46, 0.2, 0.17, 0.17] : [0.56, 0.25, 0.19]
    readonly property var keys: root.pane.detailColumns.length === 4 ? ["name", "context", "detail", "size"] : ["name", "context", "size"]

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            IconImage {
                source: root.pane.detailSymbol === "" ? "" : "qrc:/qt/qml/Tallyhollow/Storage/icons/" + root.pane.detailSymbol + ".svg"
                color: Theme.system.highlight
                sourceSize: Qt.size(24, 24)
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Text {
                    objectName: "storage-detail-header"
                    text: root.pane.detailHeader
                    font.bold: true
                    font.pixelSize: Theme.bodySize
                    color: Theme.primary
                }
                Text {
                    text: root.pane.detailExplanation
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    Layout.fillWidth: true
                }
            }
        }

        // Meeting text: the breakdown instead of a table.
        Frame {
            visible: root.pane.breakdown.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                width: parent.width
                spacing: 8
                Repeater {
                    model: root.pane.breakdown
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Text { text: modelData.label; color: Theme.primary; font.pixelSize: Theme.bodySize }
                        Item { Layout.fillWidth: true }
                        Text { text: modelData.note; color: Theme.secondary; font.pixelSize: Theme.bodySize }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }

        ColumnLayout {
            visible: root.pane.breakdown.length === 0
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Row {
                Layout.fillWidth: true
                Repeater {
                    model: root.pane.detailColumns
                    delegate: ItemDelegate {
                        required property string modelData
                        required property int index
                        objectName: "storage-detail-column-" + root.keys[index]
                        width: root.widths[index] * (root.availableWidth)
                        height: 26
                        text: modelData + (root.pane.sortColumn === root.keys[index] ? (root.pane.sortAscending ? "  ▲" : "  ▼") : "")
                        font.pixelSize: Theme.captionSize
                        onClicked: root.pane.sortBy(root.keys[index])
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            ListView {
                objectName: "storage-detail-table"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 200
                clip: true
                model: root.pane.detailRows
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "storage-detail-row-" + index
                    width: ListView.view.width
                    height: 26
                    color: modelData.selected ? Theme.system.highlight : (index % 2 ? Theme.noticeFill : "transparent")
                    readonly property color ink: modelData.selected ? Theme.system.highlightedText : Theme.primary
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => root.pane.select(modelData.id, (mouse.modifiers & (Qt.ControlModifier | Qt.ShiftModifier)) !== 0)
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        Row {
                            width: root.widths[0] * root.availableWidth
                            spacing: 6
                            leftPadding: 8
                            Text { text: modelData.name; color: ink; font.pixelSize: Theme.bodySize; elide: Text.ElideRight; width: Math.min(implicitWidth, parent.width - 70) }
                            Text { visible: modelData.reason !== ""; text: modelData.reason; color: Theme.secondary; font.pixelSize: Theme.captionSize - 1; anchors.baseline: parent.children[0].baseline }
                        }
                        Text { width: root.widths[1] * root.availableWidth; leftPadding: 8; text: modelData.context; color: ink; font.pixelSize: Theme.bodySize; elide: Text.ElideRight }
                        Text { visible: root.keys.length === 4; width: visible ? root.widths[2] * root.availableWidth : 0; leftPadding: 8; text: modelData.detail; color: ink; font.pixelSize: Theme.bodySize; elide: Text.ElideRight }
                        Text { width: root.widths[root.keys.length - 1] * root.availableWidth - 8; horizontalAlignment: Text.AlignRight; text: modelData.sizeText; color: modelData.selected ? ink : Theme.secondary; font.pixelSize: Theme.bodySize }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        RowLayout {
            spacing: 9
            Layout.fillWidth: true
            Button {
                objectName: "storage-detail-show-in-folder"
                visible: root.pane.showsShowInFolder
                text: "Show in Folder"
                onClicked: root.pane.showInFolder()
            }
            Button {
                objectName: "storage-detail-open-meetings"
                visible: root.pane.showsOpenMeetings
                text: "Open Meetings"
                onClicked: root.pane.openMeetings()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "storage-detail-selection"
                visible: root.pane.selectionText !== ""
                text: root.pane.selectionText
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            Button {
                objectName: "storage-detail-remove"
                visible: root.pane.showsRemoval
                text: root.pane.removalTitle
                enabled: root.pane.removalEnabled
                onClicked: root.confirming = true
            }
            Button {
                objectName: "storage-detail-done"
                text: "Done"
                highlighted: true
                onClicked: root.pane.closeDetail()
            }
        }
    }
    Keys.onReturnPressed: if (!root.confirming) root.pane.closeDetail()

    Dialog {
        id: confirm
        objectName: "storage-detail-confirm"
        visible: root.confirming
        anchors.centerIn: parent
        modal: true
        title: root.pane.confirmTitle
        width: 380
        onRejected: root.confirming = false
        contentItem: Text {
            text: root.pane.confirmMessage
            wrapMode: Text.Wrap
            color: Theme.primary
            font.pixelSize: Theme.calloutSize
        }
        footer: DialogButtonBox {
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "storage-detail-confirm-remove"
                text: root.pane.removalTitle
                palette.buttonText: Theme.red
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    root.confirming = false
                    root.pane.removeSelected()
                }
            }
        }
    }
}
