import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The thin bar under a meeting document: play/pause, position, scrubber and length, or where
// the recording is, why it cannot play, or a fetch in progress. It decides nothing.
Rectangle {
    id: root

    // content: "player", "download", "disconnected", "downloading", "resolving" or "none"; see the document.
    required property var transport
    signal toggled()
    signal sought(real seconds)
    signal downloadRequested()

    // The position under the user's finger while dragging; NaN when not dragging.
    property real scrubTarget: NaN
    readonly property bool scrubbing: !isNaN(scrubTarget)
    readonly property string content: transport.content ?? "none"

    function clock(seconds) {
        if (!isFinite(seconds) || seconds <= 0)
            return "0:00"
        const s = Math.round(seconds)
        const two = n => (n < 10 ? "0" : "") + n
        if (s < 3600)
            return Math.floor((s % 3600) / 60) + ":" + two(s % 60)
        return Math.floor(s / 3600) + ":" + two(Math.floor((s % 3600) / 60)) + ":" + two(s % 60)
    }

    visible: content !== "none"
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Theme.material

    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.separator }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        ToolButton {
            objectName: "meetings-play-pause"
            visible: root.content === "player"
            flat: true
            display: AbstractButton.IconOnly
            text: root.transport.isPlaying ? qsTr("Pause") : qsTr("Play")
            Accessible.name: text
            icon.source: Theme.symbolUrl(root.transport.isPlaying ? "pause.fill" : "play.fill")
            icon.width: 16
            icon.height: 16
            onClicked: root.toggled()
        }
        ToolButton {
            objectName: "meetings-download-audio"
            visible: root.content === "download"
            flat: true
            display: AbstractButton.IconOnly
            icon.source: Theme.symbolUrl("arrow.down.circle")
            Accessible.name: qsTr("Download to play")
            ToolTip.text: root.transport.message ?? ""
            ToolTip.visible: hovered
            onClicked: root.downloadRequested()
        }
        SymbolIcon {
            visible: root.content === "disconnected"
            symbol: "externaldrive.badge.xmark"
            color: Theme.secondary
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        BusyIndicator {
            objectName: "meetings-playback-busy"
            visible: root.content === "downloading" || root.content === "resolving"
            running: visible
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        Label {
            objectName: "meetings-playback-time"
            visible: root.content === "player"
            text: root.clock(root.scrubbing ? root.scrubTarget : root.transport.currentTime)
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
        Label {
            objectName: "meetings-playback-message"
            visible: root.content === "download" || root.content === "disconnected" || root.content === "downloading"
            text: root.content === "download" ? "Stored in " + root.transport.message
                : root.content === "downloading" ? qsTr("Downloading…") : (root.transport.message ?? "")
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
            elide: Text.ElideRight
            Layout.fillWidth: root.content !== "player"
        }
        Slider {
            id: scrubber
            objectName: "meetings-playback-scrubber"
            visible: root.content === "player" && root.transport.duration > 0
            Layout.fillWidth: true
            from: 0
            to: Math.max(root.transport.duration, 0.001)
            // Position updates from the player do not move the thumb while it is dragged.
            value: Math.min(root.transport.duration, root.scrubbing ? root.scrubTarget : root.transport.currentTime)
            Accessible.name: qsTr("Playback position")
            onMoved: root.scrubTarget = value
            onPressedChanged: {
                if (!pressed && root.scrubbing) {
                    const target = root.scrubTarget
                    root.scrubTarget = NaN
                    root.sought(target)
                }
            }
        }
        Item {
            visible: root.content === "player" && root.transport.duration <= 0
            Layout.fillWidth: true
        }
        Label {
            objectName: "meetings-playback-duration"
            visible: root.content !== "downloading"
            text: root.clock(root.transport.duration)
            font.pixelSize: Theme.captionSize
            color: root.content === "player" ? Theme.secondary : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.35)
        }
    }
}
