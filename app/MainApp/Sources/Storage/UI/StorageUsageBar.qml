import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// How much disk the application uses and for what: the summary, one stacked bar with a
// popover per segment, and the legend.
ColumnLayout {
    id: root
    required property var segments   // [{id, title, color, fraction, bytesText, accessibilityLabel}]
    required property string summary
    property string hovered: ""

    spacing: 10
    Layout.fillWidth: true
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    function colorOf(name) {
        switch (name) {
        case "purple": return "#af52de"
        case "orange": return "#ff9500"
        case "yellow": return "#ffcc00"
        case "brown": return "#a2845e"
        case "teal": return "#30b0c7"
        default: return "#8e8e93"
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Tallyhollow"
            font.bold: true
            font.pixelSize: Theme.bodySize
            color: Theme.primary
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "storage-bar-summary"
            text: root.summary
            font.pixelSize: Theme.calloutSize
            color: Theme.secondary
        }
    }

    Rectangle {
        id: bar
        objectName: "storage-bar"
        Layout.fillWidth: true
        implicitHeight: 19
        radius: 4
        clip: true
        color: root.segments.length === 0 ? Theme.quaternaryFill : "transparent"
        Accessible.role: Accessible.Grouping

        Row {
            spacing: 1
            height: parent.height
            Repeater {
                model: root.segments
                delegate: Rectangle {
                    id: segment
                    required property var modelData
                    objectName: "storage-segment-" + modelData.id
                    width: Math.max(0, modelData.fraction * bar.width)
                    height: bar.height
                    color: root.colorOf(modelData.color)
                    Accessible.name: modelData.accessibilityLabel
                    HoverHandler {
                        onHoveredChanged: {
                            if (hovered)
                                root.hovered = segment.modelData.id
                            else if (root.hovered === segment.modelData.id)
                                root.hovered = ""
                        }
                    }
                    Popup {
                        objectName: "storage-popover-" + segment.modelData.id
                        visible: root.hovered === segment.modelData.id
                        y: -height - 6
                        x: (segment.width - width) / 2
                        padding: 0
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                        onClosed: if (root.hovered === segment.modelData.id) root.hovered = ""
                        background: Rectangle {
                            color: Theme.system.window
                            border.color: Theme.separator
                            radius: 6
                        }
                        contentItem: Column {
                            padding: 9
                            leftPadding: 14
                            rightPadding: 14
                            spacing: 1
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: segment.modelData.title
                                color: Theme.primary
                                font.pixelSize: Theme.bodySize
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: segment.modelData.bytesText
                                color: Theme.secondary
                                font.pixelSize: Theme.captionSize
                            }
                        }
                    }
                }
            }
        }
    }

    Row {
        objectName: "storage-legend"
        spacing: 16
        Repeater {
            model: root.segments
            delegate: Row {
                required property var modelData
                spacing: 6
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: root.colorOf(modelData.color)
                }
                Text {
                    text: modelData.title
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
        }
    }
}
