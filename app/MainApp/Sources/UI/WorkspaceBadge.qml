import QtQuick

// A workspace's initials on its colour, in a rounded square whose corner is a 3.6th of its side.
Rectangle {
    id: root

    required property string initials
    required property color badgeColor
    property real size: 20

    width: root.size
    height: root.size
    radius: root.size / 3.6
    color: root.badgeColor
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: root.initials
        color: "white"
        font.pixelSize: root.size * 0.44
        font.weight: Font.Medium
    }
}
