import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// "Saved voices": recognising people across meetings, on only after consent.
SettingsSection {
    id: root
    required property SpeakersSettingsModel model

    objectName: "speakerRecognitionSection"
    title: "Saved voices"
    footer: "Saved voices stay on this computer. Manage or delete them in People."
    SettingsAnchorMark.anchor: "speakerRecognition"
    SettingsAnchorMark.card: true

    HelpfulToggle {
        title: "Recognize people across meetings"
        help: "Saves a short record of how each person you name sounds, and uses it to recognize them in later recordings. Off means voices are still separated within each meeting, but nothing about a voice is kept afterwards."
        a11yID: "speakerRecognitionToggle"
        isOn: root.model.recognitionOn
        SettingsAnchorMark.anchor: "speakerRecognition"
        onToggled: on => {
            if (on)
                consentSheet.open()  // nothing is stored until the sheet is confirmed
            else
                root.model.turnRecognitionOff()
        }
    }

    StatusLine {
        objectName: "speakerRecognitionAcknowledged"
        visible: root.model.noticeKind === "acknowledged"
        tone: StatusTone.Ready
        text: root.model.noticeKind === "acknowledged" ? root.model.noticeText : ""
    }
    ColumnLayout {
        visible: root.model.noticeKind === "stale"
        spacing: 8
        Layout.fillWidth: true
        SectionNotice {
            tone: NoticeTone.Attention
            message: root.model.noticeKind === "stale" ? root.model.noticeText : ""
            inForm: true
            a11yID: "speakerRecognitionStaleWarning"
            Layout.fillWidth: true
        }
        Button {
            objectName: "speakerRecognitionReviewButton"
            text: "Review\u2026"
            onClicked: consentSheet.open()
        }
    }
    Text {
        objectName: "speakerRecognitionRetainedNotice"
        visible: root.model.noticeKind === "retained"
        text: root.model.noticeKind === "retained" ? root.model.noticeText : ""
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    SettingsSheet {
        id: consentSheet
        objectName: "speakerRecognitionConsentSheet"
        sheet: SpeakerRecognitionConsentSheet {
            onConfirmed: {
                root.model.grantRecognition()
                consentSheet.close()
            }
            onCancelled: consentSheet.close()
        }
    }
}
