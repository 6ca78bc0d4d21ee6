import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A one-time acknowledgement: the statement to tick (off when the sheet opens), a note on what
// is kept, Cancel and a confirm button that works only once the box is ticked.
Pane {
    id: root

    required property var texts        // ConsentTexts.recordingResponsibility or .callDetection
    property string errorText: ""      // why the last confirmation could not be saved

    signal confirmed()
    signal cancelled()

    padding: 20

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        Label {
            text: root.texts.title
            font.bold: true
            font.pointSize: 15
            Layout.fillWidth: true
            wrapMode: Text.Wrap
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
        }

        Label {
            text: root.texts.note
            opacity: 0.7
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
