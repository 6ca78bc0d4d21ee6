import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Support

// A one-time acknowledgement: the title, the paragraphs that explain it, the statement to tick
// (off whenever the sheet is built), a note on what is kept, Cancel (Escape) and a confirm
// button (Return) that works only once the box is ticked.
Pane {
    id: root

    required property var texts        // ConsentTexts.recordingResponsibility, .callDetection, .speakerRecognition
    property string errorText: ""      // why the last confirmation could not be saved
    readonly property bool acknowledged: acknowledgement.checked

    signal confirmed()
    signal cancelled()

    padding: 20
    implicitWidth: 460
    focus: true

    function confirm() {
        if (acknowledgement.checked)
            root.confirmed()
    }

    Keys.onReturnPressed: root.confirm()
    Keys.onEnterPressed: root.confirm()
    Keys.onEscapePressed: root.cancelled()

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        Label {
            text: root.texts.title
            font.bold: true
            font.pixelSize: 15
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }

        ColumnLayout {
            spacing: 12
            Layout.fillWidth: true
            Repeater {
                model: root.texts.paragraphs
                delegate: Label {
                    required property string modelData
                    required property int index
                    text: modelData
                    // Read without its markup.
                    Accessible.name: root.texts.spokenParagraphs ? root.texts.spokenParagraphs[index] : modelData
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    onLinkActivated: link => DesktopLinks.open(link)
                }
            }
        }

        CheckBox {
            id: acknowledgement
            objectName: root.texts.toggleID
            checked: false
            text: root.texts.acknowledgement
            Accessible.name: root.texts.acknowledgement
            Layout.fillWidth: true
            contentItem: Label {
                leftPadding: acknowledgement.indicator.width + acknowledgement.spacing
                text: acknowledgement.text
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }
            Keys.onReturnPressed: root.confirm()
            Keys.onEnterPressed: root.confirm()
        }

        Label {
            text: root.texts.note
            opacity: 0.7
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "acknowledgementErrorLabel"
            visible: root.errorText.length > 0
            text: root.errorText
            color: "#b3261e"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: root.texts.cancelID
                text: root.texts.cancelTitle
                onClicked: root.cancelled()
            }
            Button {
                objectName: root.texts.confirmID
                text: root.texts.confirmTitle
                highlighted: true
                enabled: acknowledgement.checked
                onClicked: root.confirmed()
            }
        }
    }
}
