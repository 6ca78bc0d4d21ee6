import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// What an empty thread shows: how much Ask can read, the beta notice, three examples and the
// recent questions.
ColumnLayout {
    id: root
    required property string headline
    required property string betaNotice
    required property var examples
    required property var recentQuestions
    signal ask(string question)

    objectName: "ask-empty-state"
    spacing: 16

    Item { implicitHeight: 24 }
    Label {
        objectName: "ask-empty-headline"
        Layout.alignment: Qt.AlignHCenter
        text: root.headline
        color: Theme.secondary
        font.pixelSize: 17
    }
    Label {
        objectName: "ask-beta-notice"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 380
        Layout.preferredWidth: Math.min(380, implicitWidth)
        text: root.betaNotice
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 520
        Layout.preferredWidth: 520
        spacing: 8
        Repeater {
            model: root.examples
            delegate: AbstractButton {
                required property string modelData
                required property int index
                objectName: "ask-example-question-" + index
                Layout.fillWidth: true
                text: modelData
                implicitHeight: exampleLabel.implicitHeight + 18
                onClicked: root.ask(modelData)
                background: Rectangle {
                    radius: 8
                    color: Qt.darker(Theme.system.window, Theme.system.window.hslLightness > 0.5 ? (parent.down ? 1.08 : 1.03) : 0.82)
                    border.color: Theme.separator
                    border.width: 0.5
                }
                contentItem: Text {
                    id: exampleLabel
                    leftPadding: 12
                    rightPadding: 12
                    text: parent.text
                    color: Theme.primary
                    font.pixelSize: Theme.bodySize
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }
    Flickable {
        objectName: "ask-recent-row"
        visible: root.recentQuestions.length > 0
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 520
        Layout.preferredWidth: Math.min(520, recentRow.implicitWidth)
        implicitHeight: recentRow.implicitHeight
        contentWidth: recentRow.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        interactive: contentWidth > width
        clip: true
        Row {
            id: recentRow
            spacing: 6
            Label {
                text: qsTr("Recent:")
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
                font.pixelSize: Theme.captionSize
                anchors.verticalCenter: parent.verticalCenter
            }
            Repeater {
                model: root.recentQuestions
                delegate: AbstractButton {
                    required property string modelData
                    text: modelData
                    implicitWidth: recentLabel.implicitWidth
                    implicitHeight: recentLabel.implicitHeight
                    onClicked: root.ask(modelData)
                    contentItem: Text {
                        id: recentLabel
                        text: parent.text
                        color: Theme.system.highlight
                        font.pixelSize: Theme.captionSize
                    }
                }
            }
        }
    }
}
