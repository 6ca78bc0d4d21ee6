import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Search

// The palette: a search field, the scope chips with the key hint, and the result sections or
// a one-line message. Every decision is the model's; keys and clicks go straight to it.
Rectangle {
    id: root
    objectName: "search-palette-view"

    required property SearchPaletteModel model
    property alias field: field

    implicitWidth: 620
    implicitHeight: column.implicitHeight
    radius: 14
    color: palette.window
    border.color: palette.mid
    border.width: 0.5

    function rowIsSelected(rowIndex) {
        return rowIndex >= 0 && rowIndex === root.model.selectedIndex
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        TextField {
            id: field
            objectName: "search-palette-field"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            font.pixelSize: 17
            placeholderText: root.model.placeholder
            Accessible.name: root.model.placeholder
            text: root.model.query
            onTextEdited: root.model.query = text
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                    root.model.moveSelection(event.key === Qt.Key_Down ? 1 : -1)
                    event.accepted = true
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    // Ctrl alone opens a meeting in its own window.
                    root.model.openSelection(event.modifiers === Qt.ControlModifier)
                    event.accepted = true
                } else if (event.key === Qt.Key_Escape) {
                    root.model.dismiss()
                    event.accepted = true
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 6

            Repeater {
                model: root.model.scopes
                delegate: AbstractButton {
                    id: chip
                    required property var modelData
                    required property int index
                    objectName: modelData.objectName
                    Accessible.name: modelData.label
                    readonly property bool current: index === root.model.scope
                    focusPolicy: Qt.NoFocus
                    onClicked: root.model.scope = index
                    contentItem: Text {
                        text: chip.modelData.label
                        font.pixelSize: 12
                        color: chip.current ? palette.highlight : palette.placeholderText
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 3
                        bottomPadding: 3
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: chip.current ? Qt.alpha(palette.highlight, 0.18) : "transparent"
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "search-palette-hint"
                text: root.model.keyHint
                font.pixelSize: 11
                color: palette.placeholderText
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

        Text {
            objectName: "search-palette-message"
            visible: root.model.message !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            text: root.model.message
            font.pixelSize: 14
            color: palette.placeholderText
        }

        ListView {
            id: list
            objectName: "search-palette-list"
            Accessible.role: Accessible.List
            Accessible.name: "Results"
            visible: root.model.message === ""
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight + 12, 420)
            topMargin: 6
            bottomMargin: 6
            rightMargin: 16
            clip: true
            spacing: 4
            model: root.model.items
            ScrollBar.vertical: ScrollBar {}

            Connections {
                target: root.model
                function onSelectionChanged() {
                    const items = root.model.items
                    for (let i = 0; i < items.length; ++i) {
                        if (items[i].rowIndex === root.model.selectedIndex && root.model.selectedIndex >= 0) {
                            list.positionViewAtIndex(i, ListView.Center)
                            return
                        }
                    }
                }
            }

            delegate: Loader {
                id: slot
                required property var modelData
                width: ListView.view.width - 16
                sourceComponent: modelData.kind === "header" ? header
                               : modelData.kind === "term" ? termRow : meetingRow

                Component {
                    id: header
                    Text {
                        text: slot.modelData.title
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: palette.placeholderText
                        leftPadding: 14
                        topPadding: 8
                        bottomPadding: 1
                    }
                }

                Component {
                    id: meetingRow
                    PaletteRow {
                        objectName: "search-palette-row"
                        item: slot.modelData
                        selected: root.rowIsSelected(slot.modelData.rowIndex)
                        onClicked: root.model.clickRow(slot.modelData.rowIndex)
                    }
                }

                Component {
                    id: termRow
                    PaletteRow {
                        objectName: "search-palette-term-row"
                        item: slot.modelData
                        selected: root.rowIsSelected(slot.modelData.rowIndex)
                        onClicked: root.model.clickRow(slot.modelData.rowIndex)
                    }
                }
            }
        }
    }
}
