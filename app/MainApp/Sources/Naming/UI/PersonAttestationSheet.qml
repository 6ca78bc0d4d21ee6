import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// Before new people's voices are kept: the operator checks each person who was told and whose
// voice they may save. Every box starts unchecked; Save is always enabled.
Popup {
    id: root
    required property var names
    signal saved(var checked)
    signal cancelled()

    property var attested: []

    objectName: "attest-sheet"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    padding: 20
    onAboutToShow: attested = []
    // Escape, or any other dismissal, cancels unless Save closed the sheet.
    property bool savedOnce: false
    onOpened: savedOnce = false
    onClosed: if (!savedOnce) root.cancelled()

    function save() {
        savedOnce = true
        const checked = attested.slice()
        close()
        saved(checked)
    }

    contentItem: ColumnLayout {
        width: 460
        spacing: 16
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: root.opened
            onActivated: root.save()
        }
        Label {
            text: qsTr("Save these voices?")
            font.bold: true
        }
        ColumnLayout {
            Layout.preferredWidth: 460
            spacing: 12
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("These people are new to this computer. Keeping a short record of how each one sounds lets the app label them automatically in later recordings.")
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("For each person you check: I have told them their voice is being saved, and I have the authority to save it.")
            }
        }
        ColumnLayout {
            spacing: 8
            Repeater {
                model: root.names
                delegate: CheckBox {
                    required property string modelData
                    objectName: "attest-person-" + modelData
                    Accessible.name: modelData
                    text: modelData
                    checked: root.attested.indexOf(modelData) >= 0
                    onToggled: {
                        const next = root.attested.filter(name => name !== modelData)
                        if (checked)
                            next.push(modelData)
                        root.attested = next
                    }
                }
            }
        }
        Label {
            Layout.preferredWidth: 460
            wrapMode: Text.Wrap
            text: qsTr("Anyone you leave unchecked is still named in this meeting. Nothing about their voice is kept.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        Label {
            Layout.preferredWidth: 460
            wrapMode: Text.Wrap
            text: qsTr("The date, this wording, and its version are saved with each person on this computer.")
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "attest-cancel"
                text: qsTr("Cancel")
                onClicked: root.close()
            }
            Button {
                objectName: "attest-save"
                highlighted: true
                text: qsTr("Save")
                onClicked: root.save()
            }
        }
    }
}
