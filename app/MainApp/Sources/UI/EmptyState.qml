import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// The centred placeholder of an empty or unavailable pane: a symbol and title, an optional
// message and the caller's buttons (its children).
Item {
    id: root
    required property string title
    required property string systemImage
    property string message: ""          // empty: no description
    property int messageLineLimit: 0     // 0: no limit
    property string titleA11yID: ""
    default property alias actions: actionsRow.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, Math.min(root.width - 40, 460))
        spacing: 8

        SymbolIcon {
            objectName: "empty-state-symbol"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            symbol: root.systemImage
            color: Theme.secondary
        }
        Text {
            objectName: root.titleA11yID
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.primary
        }
        Text {
            objectName: "empty-state-message"
            visible: root.message !== ""
            width: Math.min(implicitWidth, column.width)
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            text: root.message
            wrapMode: Text.Wrap
            maximumLineCount: root.messageLineLimit > 0 ? root.messageLineLimit : 2147483647
            elide: Text.ElideRight
            font.pixelSize: Theme.bodySize
            color: Theme.secondary
        }
        Row {
            id: actionsRow
            objectName: "empty-state-actions"
            visible: children.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 4
            spacing: 8
        }
    }
}
