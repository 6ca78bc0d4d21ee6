import QtQuick
import QtQuick.Controls

// The panel's text button: primary (accent), neutral, destructive and status roles.
Button {
    id: root

    required property var palette_
    property string role: "neutral"
    property real minimumHeight: 32
    property bool fillsWidth: true

    implicitHeight: Math.max(root.minimumHeight, contentItem.implicitHeight)
    implicitWidth: contentItem.implicitWidth + 2 * (root.role === "status" ? 8 : 10)
    leftPadding: root.role === "status" ? 8 : 10
    rightPadding: leftPadding
    opacity: !root.enabled ? 0.42 : (root.down ? 0.82 : 1.0)
    font.pixelSize: 12
    font.weight: Font.Medium

    readonly property color foreground: !root.enabled ? root.palette_.tertiaryText
        : root.role === "primary" ? root.palette_.onAccent
        : root.role === "destructive" ? root.palette_.alertRed
        : root.palette_.primaryText

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, c.a * a) }

    contentItem: Text {
        text: root.text
        font: root.font
        color: root.foreground
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        border.width: 0.5
        color: !root.enabled ? root.palette_.controlFill
            : root.role === "primary" ? (root.down ? root.withAlpha(root.palette_.accent, 0.84) : root.palette_.accent)
            : root.role === "destructive" ? root.withAlpha(root.palette_.alertRed, root.down ? 0.22 : 0.13)
            : (root.down ? root.palette_.controlPressedFill : root.palette_.controlFill)
        border.color: !root.enabled ? root.palette_.hairline
            : root.role === "primary" ? root.withAlpha(root.palette_.accent, 0.75)
            : root.role === "destructive" ? root.withAlpha(root.palette_.alertRed, 0.42)
            : root.palette_.hairline
    }
}
