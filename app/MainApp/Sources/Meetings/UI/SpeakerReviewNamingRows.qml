import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.Naming
import Tallyhollow.UI

// The review's naming: the notices about the recording, then the naming dialog over the
// meeting's speakers. Drafts and the answer go back through the sheet model.
ColumnLayout {
    id: root

    required property SpeakerReviewSheetModel sheet

    objectName: "speaker-review-naming-rows"
    implicitWidth: 740
    implicitHeight: 620
    spacing: 12

    SectionNotice {
        visible: root.sheet.captureNotice !== ""
        Layout.fillWidth: true
        tone: NoticeTone.Attention
        a11yID: "capture-integrity-notice"
        message: root.sheet.captureNotice
    }
    SectionNotice {
        visible: root.sheet.audioNotice !== ""
        Layout.fillWidth: true
        tone: NoticeTone.Quiet
        a11yID: "speaker-naming-notice"
        message: root.sheet.audioNotice
        actions: root.sheet.audioActionTitle === "" ? [] : [downloadAction]
        NoticeAction {
            id: downloadAction
            title: root.sheet.audioActionTitle
            a11yID: "speakerReviewDownloadAudio"
            onTriggered: root.sheet.performAudioAction()
        }
    }
    Loader {
        Layout.fillWidth: true
        Layout.fillHeight: true
        active: root.sheet.dialog !== null
        sourceComponent: SpeakerNamingDialog { dialog: root.sheet.dialog }
    }
}
