import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// "Processing": the hold banner, this workspace's jobs with what applies to each now, work
// waiting elsewhere, and Ask indexing.
HomeCard {
    id: root
    required property HomeQueueCardModel queue
    readonly property var card: root.queue.card
    objectName: "home-card-processing"
    title: "Processing"

    Rectangle {
        visible: root.card.hasBanner
        Layout.fillWidth: true
        implicitHeight: banner.implicitHeight + 16
        radius: 6
        color: Theme.quaternaryFill
        RowLayout {
            id: banner
            anchors.fill: parent
            anchors.margins: 8
            spacing: 10
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                symbol: root.card.banner.symbol || ""
                color: Theme.secondary
                Accessible.ignored: true
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    color: Theme.primary
                    objectName: "home-hold-banner"
                    text: root.card.banner.title || ""
                    font.pixelSize: Theme.calloutSize
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "home-hold-body"
                    Layout.fillWidth: true
                    text: root.card.banner.body || ""
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }
            Button {
                objectName: "home-hold-change"
                Layout.alignment: Qt.AlignTop
                text: "Change\u2026"
                flat: true
                palette.buttonText: Theme.primary
                font.pixelSize: Theme.captionSize
                onClicked: root.queue.changeBatteryRule()
            }
            Button {
                objectName: "home-write-up-all-now"
                Layout.alignment: Qt.AlignTop
                visible: root.card.banner.offersWriteUpAll || false
                text: "Write Up All Now"
                font.pixelSize: Theme.captionSize
                onClicked: root.queue.writeUpAllNow()
            }
        }
    }
    Repeater {
        model: root.card.rows
        RowLayout {
            id: jobRow
            required property var modelData
            objectName: "home-job-" + modelData.id
            Layout.fillWidth: true
            Rectangle {
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                radius: 4
                color: jobRow.modelData.dot === "blue" ? "#3478f6" : jobRow.modelData.dot === "purple" ? "#9b59b6"
                     : jobRow.modelData.dot === "orange" ? Theme.orange : jobRow.modelData.dot === "yellow" ? "#e6b800"
                     : jobRow.modelData.dot === "green" ? Theme.green : jobRow.modelData.dot === "red" ? Theme.red
                     : Theme.secondary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Label {
                    color: Theme.primary
                    Layout.fillWidth: true
                    text: jobRow.modelData.title
                    font.pixelSize: Theme.captionSize
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "home-job-detail"
                    Layout.fillWidth: true
                    text: jobRow.modelData.detail
                    font.pixelSize: Theme.captionSize - 1
                    color: jobRow.modelData.detailKind === "failure" ? Theme.red
                         : jobRow.modelData.detailKind === "warning" ? Theme.orange : Theme.secondary
                    elide: Text.ElideRight
                }
            }
            Repeater {
                model: jobRow.modelData.buttons
                Button {
                    id: jobButton
                    required property var modelData
                    objectName: modelData.objectName.length > 0 ? modelData.objectName
                              : "home-job-" + modelData.kind + "-" + jobRow.modelData.id
                    text: modelData.title
                    flat: modelData.kind === "moveToWorkspace"
                    palette.buttonText: Theme.primary
                    font.pixelSize: Theme.captionSize - 1
                    onClicked: {
                        switch (modelData.kind) {
                        case "open": root.queue.openMeeting(jobRow.modelData.openSlug); break
                        case "reviewSpeakers": root.queue.nameSpeakers(jobRow.modelData.id); break
                        case "writeUpNow": root.queue.writeUpNow(jobRow.modelData.id); break
                        case "moveToWorkspace": moveMenu.popup(jobButton, 0, jobButton.height); break
                        case "cancel": root.queue.cancelJob(jobRow.modelData.id); break
                        case "dismiss": root.queue.dismissJob(jobRow.modelData.id); break
                        }
                    }
                    Menu {
                        id: moveMenu
                        objectName: "home-move-job-menu"
                        Repeater {
                            model: jobRow.modelData.moveTargets
                            MenuItem {
                                required property var modelData
                                objectName: "home-move-to-" + modelData.id
                                text: modelData.name
                                onTriggered: root.queue.moveJob(jobRow.modelData.id, modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }
    RowLayout {
        visible: root.card.elsewhereLine.length > 0
        spacing: 4
        SymbolIcon {
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            symbol: "clock"
            color: Theme.secondary
        }
        Label {
            objectName: "home-queue-elsewhere"
            text: root.card.elsewhereLine
            font.pixelSize: Theme.captionSize - 1
            color: Theme.secondary
        }
    }
    RowLayout {
        visible: root.card.askIndexLine.length > 0
        objectName: "home-ask-indexing"
        spacing: 8
        BusyIndicator {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            running: parent.visible
        }
        Label {
            text: root.card.askIndexLine
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
    }
}
