import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// Prepares for the desktop's microphone question and explains the status icon.
ColumnLayout {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-microphone-step"
    spacing: 12

    SetupStepHeader {
        Layout.fillWidth: true
        title: "So your own voice is in the notes too"
        subtitle: "Your desktop may ask for the microphone next."
    }
    SetupOutlinedBox {
        SetupInfoRow {
            Layout.fillWidth: true
            Layout.margins: 8
            symbol: "person.crop.circle.badge.checkmark"
            tint: Theme.green
            title: "Say yes"
            detail: "You are in the transcript like everyone else"
        }
        SetupDivider {}
        SetupInfoRow {
            Layout.fillWidth: true
            Layout.margins: 8
            symbol: "person.crop.circle.badge.xmark"
            title: "Say no"
            detail: "Your notes will have everyone's words except yours"
        }
    }
    SetupOutlinedBox {
        Label {
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 8
            text: "The status icon always tells you"
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
        Repeater {
            model: [
                { state: "off", title: "Off", text: "Nothing is recorded and calls are not detected" },
                { state: "armed", title: "Watching for a call",
                  text: "When a call starts, recording begins and ends by itself. A notification tells you." },
                { state: "recording", title: "Recording", text: "A recording you started yourself runs until you stop it" },
                { state: "working", title: "Writing up",
                  text: "You can keep using your computer. A notification arrives when the summary is ready." }
            ]
            delegate: ColumnLayout {
                id: legend
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                SetupDivider { visible: legend.index > 0 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 12
                    SetupGlyphView {
                        objectName: "setup-legend-glyph-" + legend.modelData.state
                        implicitWidth: 40
                        implicitHeight: 40
                        state: legend.modelData.state
                        animates: root.guide.animatesGlyphs
                        color: Theme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label { text: legend.modelData.title }
                        Label {
                            Layout.fillWidth: true
                            text: legend.modelData.text
                            font.pixelSize: Theme.calloutSize
                            color: Theme.secondary
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }
    }
    Item { Layout.fillHeight: true }
}
