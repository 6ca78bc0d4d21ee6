import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// One option of a list where exactly one is chosen: the filled circle marks it. The whole row
// takes the click.
AbstractButton {
    id: root
    required property string title
    required property string subtitle
    property bool selected: false
    property string tag: ""

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 6
    padding: 0
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.checked: selected

    contentItem: RowLayout {
        id: content
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            implicitWidth: 16
            implicitHeight: 16
            radius: 8
            color: "transparent"
            border.width: root.selected ? 2 : 1.5
            border.color: root.selected ? Theme.system.highlight : Theme.secondary
            Accessible.ignored: true
            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                visible: root.selected
                color: Theme.system.highlight
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: root.title
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Text {
                text: root.subtitle
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
        CapsuleTag {
            visible: root.tag !== ""
            title: root.tag
            Layout.alignment: Qt.AlignTop
        }
    }
    background: Rectangle {
        color: root.visualFocus ? Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g, Theme.system.highlight.b, 0.08)
                                : "transparent"
        radius: 6
    }
}
