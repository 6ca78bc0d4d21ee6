import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// One category: its symbol, title and line under it, the size and, when it opens, a chevron.
// The whole row is one hit area.
Item {
    id: root
    required property var row
    signal opened()

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 4
    objectName: "storage-row-" + root.row.id

    MouseArea {
        anchors.fill: parent
        enabled: root.row.openable
        cursorShape: root.row.openable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.opened()
    }
    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        IconImage {
            name: root.row.themeIcon
            source: "qrc:/qt/qml/Tallyhollow/Storage/icons/" + root.row.symbol + ".svg"
            color: Theme.primary
            sourceSize: Qt.size(18, 18)
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: root.row.title
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Text {
                text: root.row.subtitle
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
        Text {
            objectName: "storage-size-" + root.row.id
            text: root.row.sizeText
            color: Theme.secondary
            font.pixelSize: Theme.bodySize
            Layout.alignment: Qt.AlignVCenter
        }
        ToolButton {
            objectName: "storage-category-open-" + root.row.id
            visible: root.row.openable
            flat: true
            icon.name: "go-next"
            icon.source: "qrc:/qt/qml/Tallyhollow/Storage/icons/chevron.right.svg"
            icon.color: Theme.secondary
            icon.width: 12
            icon.height: 12
            ToolTip.visible: hovered
            ToolTip.text: "Show what is in " + root.row.title
            Accessible.name: "Show what is in " + root.row.title
            onClicked: root.opened()
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
