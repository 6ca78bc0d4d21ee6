import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// "Recordings storage": how much audio stays on this computer, what happens to older audio, the
// active destination and, when recordings move, what is ready and how the last move went.
ColumnLayout {
    id: root
    property var model: null
    // Marks the settings window rings when opened at the keep rule or at the destination; the
    // host gives them, each is laid over its row.
    property Component keepMark: null
    property Component destinationMark: null
    signal manage()

    Layout.fillWidth: true
    spacing: 6

    Label {
        text: "Recordings storage"
        font.bold: true
        font.pixelSize: Theme.bodySize
        color: Theme.primary
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight + 24
        radius: 8
        color: Theme.quaternaryFill
        border.color: Theme.separator
        border.width: 1

        ColumnLayout {
            id: rows
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 10

            Item {
                Layout.fillWidth: true
                implicitHeight: keepRow.implicitHeight
                Loader { anchors.fill: parent; sourceComponent: root.keepMark }
                RowLayout {
                    id: keepRow
                    objectName: "keepRecordings"
                    anchors.fill: parent
                    spacing: 4
                    Text { text: "Keep on this computer"; color: Theme.primary; font.pixelSize: Theme.bodySize }
                    HelpBadge {
                        helpText: "New recordings always start on this computer. Older ones follow the rule: by age, or by how many recent recordings to keep."
                    }
                    Item { Layout.fillWidth: true }
                    ComboBox {
                        objectName: "keepPicker"
                        implicitWidth: 190
                        model: root.model ? root.model.keepLabels : []
                        currentIndex: root.model ? root.model.keepIndex : -1
                        displayText: currentIndex < 0 ? "" : currentText
                        onActivated: (index) => root.model.chooseKeep(index)
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: thenRow.implicitHeight
                Loader { anchors.fill: parent; sourceComponent: root.destinationMark }
                RowLayout {
                    id: thenRow
                    objectName: "recordingsDestination"
                    anchors.fill: parent
                    spacing: 4
                    Text { text: "Then"; color: Theme.primary; font.pixelSize: Theme.bodySize }
                    HelpBadge {
                        helpText: "What happens past that window. Delete removes the audio from this computer (transcripts and summaries stay). Move keeps it, encrypted, in your destination."
                    }
                    Item { Layout.fillWidth: true }
                    ComboBox {
                        objectName: "thenPicker"
                        implicitWidth: 190
                        model: ["Delete", "Move to destination"]
                        currentIndex: root.model ? root.model.thenIndex : 0
                        onActivated: (index) => root.model.chooseThen(index)
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            RowLayout {
                objectName: "destinationRow"
                Layout.fillWidth: true
                spacing: 10
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: root.model ? root.model.destinationTitle : ""
                        color: Theme.primary
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        visible: text !== ""
                        text: root.model ? root.model.destinationSubtitle : ""
                        color: Theme.secondary
                        font.pixelSize: Theme.captionSize
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Button {
                    objectName: "manageDestinationsButton"
                    text: root.model ? root.model.destinationButton : ""
                    onClicked: root.manage()
                }
            }
            StatusLine {
                objectName: "destinationRequiredStatus"
                visible: root.model !== null && root.model.destinationStatus !== ""
                tone: StatusTone.Attention
                text: root.model ? root.model.destinationStatus : ""
            }
            ColumnLayout {
                objectName: "moveStatus"
                visible: root.model !== null && root.model.showsMoveStatus
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text { text: "Ready to move"; color: Theme.primary; font.pixelSize: Theme.bodySize }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "readyCount"
                        text: root.model ? root.model.readyText : ""
                        color: Theme.secondary
                        font.pixelSize: Theme.captionSize
                    }
                    BusyIndicator {
                        visible: root.model !== null && root.model.isRunning
                        running: visible
                        implicitWidth: 16
                        implicitHeight: 16
                    }
                    Button {
                        objectName: "cancelMoveButton"
                        visible: root.model !== null && root.model.isRunning
                        text: "Cancel"
                        flat: true
                        onClicked: root.model.cancelMove()
                    }
                    Button {
                        objectName: "moveNowButton"
                        visible: root.model !== null && !root.model.isRunning
                        text: "Move Now"
                        enabled: root.model !== null && root.model.moveNowEnabled
                        ToolTip.visible: hovered
                        ToolTip.text: "Move eligible recordings now instead of waiting for the scheduled move."
                        onClicked: root.model.moveNow()
                    }
                }
                Text {
                    objectName: "moveReport"
                    visible: text !== ""
                    text: root.model ? root.model.reportText : ""
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    visible: root.model !== null && root.model.lastAttemptText !== ""
                    Layout.fillWidth: true
                    Text { text: "Last attempt"; color: Theme.primary; font.pixelSize: Theme.bodySize }
                    Item { Layout.fillWidth: true }
                    Text {
                        text: root.model ? root.model.lastAttemptText : ""
                        color: Theme.secondary
                        font.pixelSize: Theme.captionSize
                    }
                }
            }
        }
    }
}
