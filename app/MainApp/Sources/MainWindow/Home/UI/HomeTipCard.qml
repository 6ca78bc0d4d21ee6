import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// One tip: its own action when it has one, Skip, and Hide Tips.
HomeCard {
    id: root
    required property HomeSectionModel home
    readonly property var tip: root.home.tip
    objectName: "home-card-tips"

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            symbol: "lightbulb"
            color: Theme.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                color: Theme.primary
                objectName: "home-tip-title"
                text: root.tip.title || ""
                font.pixelSize: Theme.bodySize
            }
            Label {
                Layout.fillWidth: true
                text: root.tip.body || ""
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.topMargin: 2
                Layout.fillWidth: true
                spacing: 12
                Button {
                    visible: (root.tip.actionTitle || "").length > 0
                    objectName: "home-tip-action"
                    text: root.tip.actionTitle || ""
                    font.pixelSize: Theme.captionSize
                    onClicked: root.home.performTipAction(root.tip.actionKind)
                }
                Button {
                    objectName: "home-tip-skip"
                    text: "Skip"
                    flat: true
                    palette.buttonText: Theme.primary
                    font.pixelSize: Theme.captionSize
                    onClicked: root.home.skipTip(root.tip.id)
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "home-tips-hide"
                    text: "Hide Tips"
                    flat: true
                    palette.buttonText: Theme.primary
                    font.pixelSize: Theme.captionSize
                    onClicked: root.home.hideTips()
                }
            }
        }
    }
}
