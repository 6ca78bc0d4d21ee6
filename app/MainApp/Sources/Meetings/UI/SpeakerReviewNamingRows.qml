import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// The review's naming rows: the notices about the recording, then one name field per speaker.
// Names are kept with the service's draft as they are typed; Save hands them to the service.
ColumnLayout {
    id: root

    required property SpeakerReviewSheetModel sheet

    objectName: "speaker-review-naming-rows"
    implicitWidth: 740
    implicitHeight: 560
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
    Label {
        text: qsTr("Name the speakers of this meeting.")
        font.weight: Font.DemiBold
    }
    ListView {
        id: rows
        objectName: "speaker-review-rows"
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The sheet sizes itself to its content: ask for the rows' height, scroll past it.
        Layout.preferredHeight: Math.min(contentHeight, 420)
        Layout.minimumHeight: Math.min(contentHeight, 120)
        clip: true
        spacing: 8
        model: root.sheet.speakers
        ScrollBar.vertical: ScrollBar {}
        delegate: RowLayout {
            required property var modelData
            width: rows.width - 12
            spacing: 12
            Label {
                Layout.preferredWidth: 160
                elide: Text.ElideRight
                text: modelData.label
            }
            Label {
                Layout.preferredWidth: 60
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                text: Math.floor(modelData.seconds / 60) + ":" + String(Math.floor(modelData.seconds % 60)).padStart(2, "0")
            }
            TextField {
                objectName: "speaker-review-name-" + modelData.label
                Layout.fillWidth: true
                placeholderText: qsTr("Name")
                Accessible.name: qsTr("Name for %1").arg(modelData.label)
                text: modelData.name
                onTextEdited: root.sheet.setName(modelData.label, text)
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Button { objectName: "speaker-review-skip"; text: qsTr("Skip"); onClicked: root.sheet.skip() }
        Item { Layout.fillWidth: true }
        Button { objectName: "speaker-review-save"; text: qsTr("Save"); highlighted: true; onClicked: root.sheet.confirm() }
    }
}
