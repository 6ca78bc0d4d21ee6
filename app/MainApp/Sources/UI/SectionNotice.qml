import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// An inline notice in a section, sheet or settings form: a tone, a sentence, an optional detail
// line and buttons. The buttons sit beside the message while the message on one line and the
// buttons fit, else under it.
Item {
    id: root
    property int tone: NoticeTone.Attention
    required property string message
    property string detail: ""          // empty: no detail line
    property list<NoticeAction> actions
    property bool inForm: false
    property bool keepsActionsInline: false
    property string a11yID: ""

    readonly property real hInset: inForm ? 0 : 12
    readonly property real vInset: inForm ? 0 : 10
    readonly property real available: Math.max(0, width - 2 * hInset)
    readonly property real iconRoom: tone === NoticeTone.Attention ? icon.width + 10 : 0
    readonly property real actionsRoom: actions.length > 0 ? actionsRow.implicitWidth + 10 : 0
    readonly property real idealMessageWidth: Math.max(messageText.implicitWidth, detail !== "" ? detailText.implicitWidth : 0)
    readonly property bool actionsBeside: actions.length === 0 || keepsActionsInline
                                          || iconRoom + idealMessageWidth + actionsRoom <= available
    readonly property real messageHeight: textColumn.implicitHeight

    objectName: a11yID
    implicitWidth: iconRoom + idealMessageWidth + actionsRoom + 2 * hInset
    implicitHeight: content.height + 2 * vInset
    Accessible.role: Accessible.Grouping
    Accessible.name: message

    Rectangle {
        objectName: "section-notice-background"
        anchors.fill: parent
        visible: !root.inForm
        radius: 8
        color: Theme.noticeFill
    }

    Item {
        id: content
        objectName: "section-notice-content"
        x: root.hInset
        y: root.vInset
        width: root.available
        height: root.actionsBeside ? Math.max(messageBlock.height, root.actions.length > 0 ? actionsRow.height : 0)
                                   : messageBlock.height + 10 + actionsRow.height

        Item {
            id: messageBlock
            width: root.actionsBeside ? content.width - root.actionsRoom : content.width
            height: Math.max(textColumn.height, icon.visible ? icon.height : 0)
            y: root.actionsBeside ? (content.height - height) / 2 : 0

            SymbolIcon {
                id: icon
                objectName: "section-notice-symbol"
                visible: root.tone === NoticeTone.Attention
                width: Theme.bodySize + 3
                height: width
                anchors.verticalCenter: parent.verticalCenter
                symbol: "exclamationmark.triangle"
                color: Theme.orange
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Warning")
            }
            Column {
                id: textColumn
                x: root.iconRoom
                width: parent.width - root.iconRoom
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    id: messageText
                    objectName: "section-notice-message"
                    width: parent.width
                    text: root.message
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySize
                    color: root.tone === NoticeTone.Attention ? Theme.primary : Theme.secondary
                }
                Text {
                    id: detailText
                    objectName: "section-notice-detail"
                    visible: root.detail !== ""
                    width: parent.width
                    text: root.detail
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
            }
        }

        Row {
            id: actionsRow
            objectName: "section-notice-actions"
            visible: root.actions.length > 0
            spacing: 8
            x: root.actionsBeside ? content.width - width : 0
            y: root.actionsBeside ? (content.height - height) / 2 : messageBlock.height + 10
            Repeater {
                model: root.actions
                Button {
                    required property NoticeAction modelData
                    objectName: modelData.a11yID
                    text: modelData.title
                    onClicked: modelData.triggered()
                }
            }
        }
    }
}
