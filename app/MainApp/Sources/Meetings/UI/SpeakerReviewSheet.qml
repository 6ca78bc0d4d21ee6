import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// The speaker review of a finished meeting: progress, the naming rows, or one of the choices
// the repair service asks for. Every choice goes back through the sheet model.
Popup {
    id: root

    required property SpeakerReviewSheetModel sheet

    objectName: "speaker-review-sheet"
    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 28
    onOpened: sheet.appeared()
    // However the sheet goes (Escape, Cancel, Done, its window closing), a sample still playing stops.
    onClosed: {
        if (root.sheet) {
            root.sheet.disappeared()
        }
    }

    // A sheet left open in a closed window would keep playing where nobody sees it.
    Connections {
        target: pages.Window.window
        function onVisibleChanged() {
            if (!pages.Window.window.visible) {
                root.close()
            }
        }
    }

    contentItem: StackLayout {
        id: pages
        implicitWidth: root.sheet.content === "review" ? 740 : 520
        currentIndex: ["progress", "review", "legacyChoice", "correctionChoice", "failed"].indexOf(root.sheet.content)

        ColumnLayout {
            spacing: 12
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: root.sheet.content === "progress" }
            Label { Layout.alignment: Qt.AlignHCenter; text: root.sheet.progressMessage }
        }
        // The naming rows are their own view, made while the review is shown.
        Loader {
            objectName: "speaker-review-naming-slot"
            active: root.sheet.content === "review"
            sourceComponent: SpeakerReviewNamingRows { sheet: root.sheet }
        }
        ColumnLayout {
            spacing: 16
            Label {
                text: qsTr("Update saved voices?")
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.sheet.legacyMessage
            }
            RowLayout {
                Button { text: qsTr("Back"); onClicked: root.sheet.back() }
                Item { Layout.fillWidth: true }
                Button { text: qsTr("Keep and Add"); onClicked: root.sheet.keepLegacySamples() }
                Button { text: qsTr("Replace with Corrected Samples"); highlighted: true; onClicked: root.sheet.replaceLegacySamples() }
            }
        }
        ColumnLayout {
            spacing: 16
            SectionNotice {
                Layout.fillWidth: true
                a11yID: "speaker-review-problem"
                message: qsTr("Couldn't carry over some corrections. Try again.")
                detail: root.sheet.correctionDetail
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: qsTr("Keep Current Wording"); highlighted: true; onClicked: root.sheet.keepCurrentWording() }
                Button { text: qsTr("Use New Transcription"); onClicked: root.sheet.useNewTranscription() }
            }
        }
        ColumnLayout {
            spacing: 16
            SectionNotice {
                Layout.fillWidth: true
                a11yID: "speaker-review-problem"
                message: qsTr("Couldn't review speakers. Try again.")
                detail: root.sheet.failureDetail
            }
            RowLayout {
                Button { text: qsTr("Close"); onClicked: root.sheet.close() }
                Item { Layout.fillWidth: true }
                Button { text: qsTr("Try Again"); highlighted: true; onClicked: root.sheet.tryAgain() }
            }
        }
    }
}
