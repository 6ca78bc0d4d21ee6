import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// Whether the dragged files will be taken, and into which workspace. Takes no clicks or drags:
// they reach the drop zone beneath.
Item {
    id: root
    objectName: "main-file-drop-overlay"
    property bool accepts: false
    property string headline
    property string detail
    property string hint
    property string badgeInitials
    property color badgeColor: "gray"

    readonly property color accent: palette.highlight
    Accessible.role: Accessible.StaticText
    Accessible.name: [root.headline, root.detail, root.hint].filter(t => t !== "").join(", ")

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }
    // A dashed rounded border: Canvas keeps the dash pattern the platform's stroke would draw.
    Canvas {
        id: border
        anchors.fill: parent
        anchors.margins: 12
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 2
            ctx.setLineDash([4, 3])  // in line widths: 8 drawn, 6 gap
            ctx.strokeStyle = root.accepts ? root.accent : Theme.separator
            const r = 14, w = width - 2, h = height - 2
            ctx.beginPath()
            ctx.roundedRect(1, 1, w, h, r, r)
            ctx.stroke()
        }
        Connections {
            target: root
            function onAcceptsChanged() { border.requestPaint() }
        }
    }
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            symbol: root.accepts ? "arrow.down.doc" : "doc.badge.ellipsis"
            color: root.accepts ? root.accent : Theme.secondary
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 9
            Rectangle {
                visible: root.accepts
                width: 22
                height: 22
                radius: 6
                color: root.badgeColor
                Text {
                    anchors.centerIn: parent
                    text: root.badgeInitials
                    color: "white"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                }
            }
            Text {
                objectName: "main-file-drop-headline"
                text: root.headline
                color: Theme.primary
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
        }
        Text {
            objectName: "main-file-drop-detail"
            Layout.alignment: Qt.AlignHCenter
            text: root.detail
            color: Theme.secondary
            font.pixelSize: Theme.calloutSize
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            visible: root.hint !== ""
            text: root.hint
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.45)
            font.pixelSize: Theme.captionSize
        }
    }
}
