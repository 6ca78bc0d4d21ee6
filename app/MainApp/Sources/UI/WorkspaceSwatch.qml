import QtQuick

// The small colour square of a workspace in menus: 12 px, corner a 3.6th of the side, drawn in
// its own colour.
Rectangle {
    required property color swatchColor
    width: 12
    height: 12
    radius: 12 / 3.6
    color: swatchColor
    Accessible.ignored: true
}
