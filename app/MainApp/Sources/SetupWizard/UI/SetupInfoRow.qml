import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// A symbol, a title and an optional detail line.
RowLayout {
    id: root
    required property string symbol
    required property string title
    property string detail: ""
    property color tint: Theme.secondary
    property bool emphasized: false

    spacing: 12

    Item {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 20
        implicitHeight: 18
        SymbolIcon {
            anchors.centerIn: parent
            width: 17
            height: 17
            symbol: root.symbol
            color: root.tint
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: root.title
            font.weight: root.emphasized ? Font.Medium : Font.Normal
            wrapMode: Text.WordWrap
        }
        Label {
            Layout.fillWidth: true
            visible: root.detail !== ""
            text: root.detail
            font.pixelSize: Theme.calloutSize
            color: Theme.secondary
            wrapMode: Text.WordWrap
        }
    }
}
