import QtQuick

// The caption card at the bottom of the panel: the backend, the two newest finished lines and
// each channel's unfinished text. It fades from 2 s after the last caption event to nothing at
// 4 s; the captions state empties itself at 5 s.
Item {
    id: root
    // The LiveCaptionsState; the overlay only reads it.
    required property QtObject captions
    // The card's opacity, refreshed every 0.2 s while there is something to show.
    property real fade: 1.0

    function refreshFade() {
        root.fade = root.captions ? root.captions.fadeOpacity() : 1.0
    }

    Timer {
        interval: 200
        repeat: true
        running: root.captions !== null && root.captions.hasContent
        triggeredOnStart: true
        onTriggered: root.refreshFade()
    }
    Connections {
        target: root.captions
        function onEventSerialChanged() { root.refreshFade() }
    }

    component CaptionRow: Row {
        id: row
        property string speaker
        property string text
        property real rowOpacity: 1.0
        width: card.width - card.leftPadding - card.rightPadding
        spacing: 8
        Text {
            id: speakerLabel
            text: row.speaker + ":"
            color: Qt.rgba(1, 1, 1, Math.min(row.rowOpacity, 0.85))
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "captionText"
            width: row.width - speakerLabel.width - row.spacing
            text: row.text
            color: Qt.rgba(1, 1, 1, row.rowOpacity)
            font.pixelSize: 22
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
    }

    Item {
        id: shadow
        visible: card.visible
        opacity: card.opacity
        x: card.x
        y: card.y + 4
        width: card.width
        height: card.height
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: 18
            color: Qt.rgba(0, 0, 0, 0.25)
        }
    }

    Rectangle {
        id: card
        objectName: "liveCaptionCard"
        readonly property int leftPadding: 24
        readonly property int rightPadding: 24
        // A caption model on its way shows too, so the panel never stands empty and unexplained.
        readonly property bool downloading: root.captions !== null && root.captions.modelStatus.length > 0
        visible: root.captions !== null && (root.captions.hasContent || card.downloading)
        opacity: card.downloading ? 1.0 : root.fade
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: parent.width
        // Long lines never push the card past the panel's top: the oldest rows leave it first.
        height: Math.min(column.implicitHeight + 28, root.height)
        radius: 16
        color: Qt.rgba(0, 0, 0, 0.55)
        clip: true

        Column {
            id: column
            objectName: "liveCaptionRows"
            x: card.leftPadding
            y: card.height - 14 - column.implicitHeight
            width: card.width - card.leftPadding - card.rightPadding
            spacing: 4

            Text {
                objectName: "liveCaptionBackend"
                Accessible.name: text
                visible: root.captions !== null && root.captions.title.length > 0
                text: root.captions ? root.captions.title : ""
                color: Qt.rgba(1, 1, 1, 0.45)
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "liveCaptionModelStatus"
                visible: card.downloading
                text: root.captions ? root.captions.modelStatus : ""
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: 15
            }
            Repeater {
                model: root.captions ? root.captions.recentFinals : []
                CaptionRow {
                    required property var modelData
                    objectName: "finalRow"
                    speaker: modelData.speaker
                    text: modelData.text
                }
            }
            CaptionRow {
                objectName: "appPartialRow"
                visible: root.captions !== null && root.captions.hypothesisApp.length > 0
                speaker: root.captions ? root.captions.appLabel : ""
                text: root.captions ? root.captions.hypothesisApp : ""
                rowOpacity: 0.6
            }
            CaptionRow {
                objectName: "micPartialRow"
                visible: root.captions !== null && root.captions.hypothesisMic.length > 0
                speaker: root.captions ? root.captions.micLabel : ""
                text: root.captions ? root.captions.hypothesisMic : ""
                rowOpacity: 0.6
            }
        }
    }
}
