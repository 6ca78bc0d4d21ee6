import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Naming

// Adding people from a recording: choose a file, find its speakers, name them, save them.
Pane {
    id: root
    required property VoiceEnrollmentModel enrollment
    // The naming dialog, shown for `enrollment.namingDialog` in the naming stage.
    property Component namingDialogView: null

    objectName: "people-enrollment"
    padding: 20
    implicitWidth: Math.max(600, column.implicitWidth + 40)

    FileDialog {
        id: openPanel
        objectName: "people-enrollment-open-panel"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Audio files (*.wav *.m4a *.mp4 *.mp3 *.aac *.flac *.ogg *.opus *.sealed)", "All files (*)"]
        onAccepted: root.enrollment.chooseFile(selectedFile)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Add Person from Recording"; font.bold: true; font.pixelSize: Theme.bodySize + 4 }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "people-enrollment-cancel"
                text: "Cancel"
                onClicked: root.enrollment.close()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ColumnLayout {
            visible: root.enrollment.stage === VoiceEnrollmentModel.PickFile
            spacing: 12
            Label {
                text: "Choose an audio file with the people whose voices you want to save."
                color: Theme.secondary
            }
            RowLayout {
                Button {
                    objectName: "people-enrollment-choose"
                    text: "Choose File\u2026"
                    onClicked: { openPanel.currentFolder = ""; openPanel.open() }
                }
                Button {
                    objectName: "people-enrollment-browse"
                    text: "Browse Past Recordings\u2026"
                    onClicked: { openPanel.currentFolder = root.enrollment.recordingsFolder(); openPanel.open() }
                }
            }
            Label {
                Layout.maximumWidth: 560
                wrapMode: Text.Wrap
                text: "Tallyhollow finds the speakers in the file. After you name them, their saved voices can be used to recognize them in later meetings."
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
        }

        ColumnLayout {
            visible: root.enrollment.stage === VoiceEnrollmentModel.Diarizing
            spacing: 12
            Label {
                objectName: "people-enrollment-diarizing"
                text: root.enrollment.diarizingTitle
                font.bold: true
            }
            RowLayout {
                BusyIndicator { running: parent.visible; implicitWidth: 20; implicitHeight: 20 }
                Label {
                    objectName: "people-enrollment-elapsed"
                    text: root.enrollment.elapsedText
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
        }

        ColumnLayout {
            visible: root.enrollment.stage === VoiceEnrollmentModel.Naming
            spacing: 8
            Label {
                objectName: "people-enrollment-found"
                text: root.enrollment.foundCaption
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
            }
            Loader {
                Layout.fillWidth: true
                Layout.minimumHeight: 320
                active: root.namingDialogView !== null && root.enrollment.namingDialog !== null
                visible: active
                sourceComponent: root.namingDialogView
                property QtObject dialog: root.enrollment.namingDialog
            }
        }

        ColumnLayout {
            visible: root.enrollment.stage === VoiceEnrollmentModel.Error
            spacing: 12
            Label { text: "Couldn't add people"; font.bold: true }
            StatusLine {
                objectName: "people-enrollment-error"
                tone: StatusTone.Failed
                text: root.enrollment.errorMessage
            }
            RowLayout {
                Layout.fillWidth: true
                Button { objectName: "people-enrollment-retry"; text: "Try Again"; onClicked: root.enrollment.tryAgain() }
                Item { Layout.fillWidth: true }
                Button { objectName: "people-enrollment-close"; text: "Close"; onClicked: root.enrollment.close() }
            }
        }
    }
    Shortcut {
        sequence: "Escape"
        onActivated: root.enrollment.close()
    }
}
