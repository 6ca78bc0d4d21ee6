import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// The terms: correct form, then the recognized spellings as chips that wrap. One selection;
// the context menu pauses or resumes and deletes.
Item {
    id: root
    objectName: "dictionary-table"
    required property DictionarySectionModel section

    Row {
        id: header
        x: 12
        height: 24
        spacing: 0
        Text {
            width: 160
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: "Term"
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
        }
        Text {
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: "Recognized as"
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            font.weight: Font.Medium
        }
    }
    Rectangle { anchors.top: header.bottom; width: parent.width; height: 1; color: Theme.separator }

    ListView {
        id: list
        objectName: "dictionary-rows"
        anchors.fill: parent
        anchors.topMargin: header.height + 1
        clip: true
        model: root.section.rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            id: rowItem
            required property int index
            required property string termID
            required property string canonicalText
            required property var variants
            required property bool isEnabled
            required property string a11yLabel
            required property string chipsLabel
            objectName: "dictionary-row-" + termID
            width: ListView.view.width
            height: Math.max(28, chips.height + 10)
            readonly property bool selected: root.section.selection === termID
            color: selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                            : index % 2 === 1 ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.03) : "transparent"

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: mouse => {
                    if (mouse.button === Qt.RightButton) {
                        rowMenu.rowID = rowItem.termID
                        rowMenu.popup()
                        return
                    }
                    root.section.selectRow(rowItem.selected && (mouse.modifiers & Qt.ControlModifier) ? "" : rowItem.termID)
                }
            }
            Row {
                x: 12
                width: 160
                height: parent.height
                spacing: 5
                Accessible.role: Accessible.StaticText
                Accessible.name: rowItem.a11yLabel
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !rowItem.isEnabled
                    width: 12
                    height: 12
                    symbol: "pause.circle"
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 150 - (rowItem.isEnabled ? 0 : 17)
                    text: rowItem.canonicalText
                    elide: Text.ElideRight
                    color: rowItem.isEnabled ? Theme.primary : Theme.secondary
                    font.pixelSize: Theme.bodySize
                }
            }
            Item {
                x: 172
                width: parent.width - x - 12
                height: parent.height
                Accessible.role: Accessible.StaticText
                Accessible.name: rowItem.variants.length > 0 ? rowItem.chipsLabel : "No recognized spellings"
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: rowItem.variants.length === 0
                    text: "No recognized spellings"
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
                    font.pixelSize: Theme.captionSize
                }
                ChipFlow {
                    id: chips
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: contentHeight
                    spacing: 4
                    visible: rowItem.variants.length > 0
                    Repeater {
                        visible: false
                        model: rowItem.variants
                        delegate: Rectangle {
                            required property string modelData
                            implicitWidth: chipText.implicitWidth + 14
                            implicitHeight: chipText.implicitHeight + 4
                            radius: height / 2
                            color: Theme.quaternaryFill
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: parent.modelData
                                color: rowItem.isEnabled ? Theme.secondary
                                                                   : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
                                font.pixelSize: Theme.captionSize
                            }
                        }
                    }
                }
            }
        }
        MouseArea {
            // Below the last row: the selection clears and the context menu is empty.
            anchors.left: parent.left
            anchors.right: parent.right
            y: list.contentHeight
            height: Math.max(0, list.height - list.contentHeight)
            acceptedButtons: Qt.LeftButton
            onClicked: root.section.selectRow("")
        }
    }

    Menu {
        id: rowMenu
        objectName: "dictionary-row-menu"
        property string rowID: ""
        MenuItem {
            objectName: "dictionary-menu-pause"
            text: root.section.pauseTitle(rowMenu.rowID)
            icon.source: Theme.symbolUrl(text === "Pause" ? "pause" : "play")
            onTriggered: root.section.togglePause(rowMenu.rowID)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "dictionary-menu-delete"
            text: "Delete"
            icon.source: Theme.symbolUrl("trash")
            onTriggered: root.section.requestDelete(rowMenu.rowID)
        }
    }
}
