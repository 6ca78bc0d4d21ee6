import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.SetupWizard

// What this computer can do: record, write down and summarise, each with its verdict.
ColumnLayout {
    id: root
    required property SetupGuideModel guide

    objectName: "setup-device-step"
    spacing: 20

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignHCenter
        spacing: 12
        SetupGlyphView {
            objectName: "setup-device-glyph"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 72
            implicitHeight: 72
            state: "recording"
            animates: root.guide.animatesGlyphs
            color: Theme.primary
        }
        SetupStepHeader {
            Layout.fillWidth: true
            centered: true
            title: "Your computer can do all of this"
            subtitle: "No account, no subscription, and it keeps working without internet."
        }
    }
    Item { Layout.fillHeight: true }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: root.guide.capabilityRows
            delegate: ColumnLayout {
                id: row
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                objectName: "setup-capability-" + index
                SetupDivider {
                    visible: row.index > 0
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    SetupInfoRow {
                        Layout.fillWidth: true
                        symbol: row.modelData.symbol
                        title: row.modelData.title
                        detail: row.modelData.detail
                    }
                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 18
                        implicitHeight: 18
                        Accessible.ignored: true
                        symbol: ({ ready: "checkmark.circle", afterDownload: "arrow.down.circle",
                                   tight: "exclamationmark.triangle", unavailable: "minus.circle" })[row.modelData.status]
                        color: row.modelData.status === "ready" ? Theme.green
                             : row.modelData.status === "tight" ? Theme.orange : Theme.secondary
                    }
                }
            }
        }
    }
    Item { Layout.fillHeight: true }
    SetupDivider {}
    Label {
        objectName: "setup-device-facts"
        Layout.fillWidth: true
        text: root.guide.factsLine
        font.pixelSize: Theme.calloutSize
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.45)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
}
