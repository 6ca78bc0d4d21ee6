import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// A meeting's four processing steps as capsules with its status, and the steps that need
// explaining when unfolded. The expansion flag belongs to the document.
Rectangle {
    id: root

    required property var segments     // segment style names, one per step of the whole ladder
    required property string status
    required property var rows         // the listed steps: {title, detail, symbol, running, dimmed, style}
    required property bool expanded
    signal toggled()

    readonly property bool listed: rows.length > 0

    function fill(style) {
        switch (style) {
        case "complete": return Theme.green
        case "active": return Theme.system.highlight
        case "attention": return "#e0b000"
        case "failure": return Theme.red
        case "pending": return Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.22)
        case "gone": return Theme.secondary
        default: return "transparent"
        }
    }
    function markColor(style) {
        switch (style) {
        case "complete": return Theme.green
        case "failure": return Theme.red
        case "paused": return Theme.system.highlight
        case "attention": return "#c89a00"
        default: return Theme.secondary
        }
    }

    objectName: "meetings-pipeline-strip"
    implicitHeight: column.implicitHeight
    color: Theme.material
    Accessible.role: Accessible.Grouping

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 10

            Row {
                spacing: 3
                Accessible.ignored: true
                Repeater {
                    model: root.segments
                    delegate: Rectangle {
                        required property string modelData
                        width: 16
                        height: 4
                        radius: 2
                        color: root.fill(modelData)
                        border.width: modelData === "paused" || modelData === "skipped" ? 1 : 0
                        border.color: modelData === "paused" ? Theme.system.highlight : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
                    }
                }
            }
            Label {
                text: root.status
                font.pixelSize: Theme.calloutSize
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            ToolButton {
                objectName: "meetings-pipeline-toggle"
                visible: root.listed
                flat: true
                display: AbstractButton.IconOnly
                icon.source: Theme.symbolUrl(root.expanded ? "chevron.up" : "chevron.down")
                icon.color: Theme.secondary
                icon.width: 12
                icon.height: 12
                Accessible.name: root.expanded ? qsTr("Hide steps") : qsTr("Show steps")
                onClicked: root.toggled()
            }
        }

        Rectangle {
            visible: root.expanded && root.listed
            Layout.fillWidth: true
            height: 1
            color: Theme.separator
        }
        Repeater {
            model: root.expanded ? root.rows : []
            delegate: ColumnLayout {
                id: entry
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Rectangle { visible: entry.index > 0; Layout.fillWidth: true; height: 1; color: Theme.separator }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 10
                    Item {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        Accessible.ignored: true
                        BusyIndicator {
                            anchors.fill: parent
                            visible: entry.modelData.running
                            running: visible
                        }
                        SymbolIcon {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            visible: !entry.modelData.running && entry.modelData.symbol !== ""
                            symbol: entry.modelData.symbol
                            color: root.markColor(entry.modelData.style)
                        }
                    }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Label {
                            text: entry.modelData.title
                            font.pixelSize: Theme.calloutSize
                            color: entry.modelData.dimmed ? Theme.secondary : Theme.primary
                        }
                        Label {
                            visible: entry.modelData.detail !== ""
                            text: entry.modelData.detail
                            font.pixelSize: Theme.captionSize
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
