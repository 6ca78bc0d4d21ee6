import QtQuick
import QtQuick.Controls

// One numbered sample of a voice; the same click starts and stops it.
Button {
    id: root
    required property string title
    required property string identifier

    objectName: identifier
    Accessible.name: title
    text: title
    font.pixelSize: 11
    padding: 4
}
