import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// Under a provider: the confirmed note, the notice with "Review…", or why nothing is sent.
ColumnLayout {
    id: root
    required property RemoteConsentCalloutModel callout
    readonly property alias sheet: consentSheet

    visible: root.callout.kind !== "nothing"
    spacing: 6
    Layout.fillWidth: true

    Text {
        objectName: root.callout.confirmedID
        visible: root.callout.kind === "confirmedNote"
        text: root.callout.message
        color: Theme.secondary
        font.pixelSize: Theme.captionSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    SectionNotice {
        visible: root.callout.kind !== "confirmedNote" && root.callout.kind !== "nothing"
        tone: NoticeTone.Attention
        message: root.callout.message
        inForm: true
        a11yID: root.callout.warningID
        Layout.fillWidth: true
    }
    Button {
        objectName: root.callout.reviewID
        visible: root.callout.showsReview
        text: "Review…"
        onClicked: consentSheet.open()
    }

    SettingsSheet {
        id: consentSheet
        objectName: "remoteProcessingSheet"
        sheet: AcknowledgementSheet {
            texts: root.callout.sheetTexts
            onConfirmed: {
                root.callout.confirm()
                consentSheet.close()
            }
            onCancelled: consentSheet.close()
        }
    }
}
