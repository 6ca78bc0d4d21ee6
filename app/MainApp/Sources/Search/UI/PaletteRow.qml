import QtQuick
import QtQuick.Layouts

// One result row: a meeting (title, count, snippet lines, meta line) or a dictionary term
// (correct form, "Paused", the variants heard). Texts arrive as escaped rich text.
Item {
    id: root

    required property var item
    required property bool selected
    signal clicked()

    implicitHeight: content.implicitHeight + 12
    // A screen reader reads the row as one item, from plain texts the model gives: the
    // shown ones are markup.
    Accessible.role: Accessible.ListItem
    Accessible.name: root.item.accessibleName ?? ""
    Accessible.selected: root.selected
    readonly property color secondary: root.selected ? palette.text : palette.placeholderText

    Rectangle {
        visible: root.selected
        anchors.fill: parent
        radius: 6
        color: Qt.alpha(palette.highlight, 0.18)
        Rectangle { width: 3; height: parent.height; color: palette.highlight }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }

    ColumnLayout {
        id: content
        Accessible.ignored: true
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 11
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: root.item.title
                textFormat: Text.StyledText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: palette.text
            }
            Text {
                visible: root.item.kind === "meeting"
                text: root.item.count ?? ""
                font.pixelSize: 11
                color: root.secondary
            }
            Text {
                visible: root.item.kind === "term" && root.item.paused === true
                text: "Paused"
                font.pixelSize: 11
                color: root.secondary
            }
        }

        Repeater {
            model: root.item.kind === "meeting" ? root.item.snippets : []
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 6
                Text {
                    visible: modelData.label !== ""
                    text: modelData.label
                    font.pixelSize: 12
                    font.family: "monospace"
                    color: root.secondary
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.text
                    textFormat: Text.StyledText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: root.secondary
                }
            }
        }

        RowLayout {
            visible: root.item.kind === "term" && (root.item.variants ?? "") !== ""
            Layout.fillWidth: true
            spacing: 6
            Text { text: "heard as"; font.pixelSize: 12; color: root.secondary }
            Text {
                Layout.fillWidth: true
                text: root.item.variants ?? ""
                textFormat: Text.StyledText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: root.secondary
            }
        }

        Text {
            visible: root.item.kind === "meeting"
            text: root.item.meta ?? ""
            textFormat: Text.StyledText
            font.pixelSize: 11
            color: root.secondary
        }
    }
}
