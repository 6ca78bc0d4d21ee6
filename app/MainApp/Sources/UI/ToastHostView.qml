import QtQuick
import QtQuick.Controls
import Tallyhollow.UI

// Shows a toast centre's current toast as a capsule floating 16 above the bottom edge. Place it
// over a window's content, filling it; it tells the centre when it comes on and off screen.
Item {
    id: root
    required property ToastCenter center
    // The undo manager of the window the view is in.
    property UndoManager undoManager: null
    property bool reduceMotion: ReduceMotion.enabled

    readonly property bool onScreen: visible && Window.window !== null && Window.window.visible
    property bool reported: false
    property Item shown: null

    function report() {
        if (root.onScreen && !root.reported) {
            root.reported = true
            root.center.hostDidAppear(root, root.undoManager)
        } else if (!root.onScreen && root.reported) {
            root.reported = false
            root.center.hostDidDisappear(root)
        }
    }
    function sync() {
        const id = root.center.hasCurrent ? root.center.currentId : ""
        if (root.shown && root.shown.toastId === id)
            return
        if (root.shown)
            root.shown.leave()
        root.shown = id === "" ? null : capsuleComponent.createObject(stage, {
            toastId: id,
            message: root.center.message,
            hasAction: root.center.hasAction,
            actionTitle: root.center.actionTitle
        })
    }

    onOnScreenChanged: report()
    onUndoManagerChanged: if (root.reported) root.center.hostDidAppear(root, root.undoManager)
    Component.onCompleted: { report(); sync() }
    Component.onDestruction: if (root.reported && root.center) root.center.hostDidDisappear(root)

    Connections {
        target: root.center
        function onCurrentChanged() { root.sync() }
    }

    Item {
        id: stage
        anchors.fill: parent
        anchors.bottomMargin: 16
    }

    Component {
        id: capsuleComponent

        Rectangle {
            id: capsule
            objectName: "toast"
            property string toastId
            property string message
            property bool hasAction
            property string actionTitle
            property bool leaving: false
            // 0 in place, 1 fully out (slid below the bottom edge and faded).
            property real away: root.reduceMotion ? 0 : 1

            readonly property real maxTextWidth: 420 - 32 - (hasAction ? actionButton.implicitWidth + 12 : 0)

            function leave() {
                leaving = true
                hover.enabled = false
                arrive.stop()
                if (root.reduceMotion)
                    capsule.destroy()
                else
                    depart.start()
            }

            width: text.width + (hasAction ? 12 + actionButton.implicitWidth : 0) + 32
            height: Math.max(text.height, hasAction ? actionButton.implicitHeight : 0) + 20
            x: (stage.width - width) / 2
            y: stage.height - height + away * (height + 16)
            opacity: 1 - away
            radius: height / 2
            color: Theme.material
            border.width: 0.5
            border.color: Theme.separator

            Accessible.role: Accessible.AlertMessage
            Accessible.name: capsule.message

            // Without Reduce Motion a toast slides in from the bottom edge and fades in, and
            // leaves the same way; with it, it comes and goes at once.
            NumberAnimation {
                id: arrive
                target: capsule
                property: "away"
                to: 0
                duration: 200
                easing.type: Easing.InOutQuad
            }
            NumberAnimation {
                id: depart
                target: capsule
                property: "away"
                to: 1
                duration: 200
                easing.type: Easing.InOutQuad
                onFinished: capsule.destroy()
            }
            Component.onCompleted: if (!root.reduceMotion) arrive.start()

            Text {
                id: text
                objectName: "toast-message"
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, capsule.maxTextWidth)
                text: capsule.message
                wrapMode: Text.Wrap
                font.pixelSize: Theme.calloutSize
                color: Theme.primary
                Accessible.role: Accessible.StaticText
                Accessible.name: text.text
            }
            Button {
                id: actionButton
                objectName: "toast-action"
                visible: capsule.hasAction
                x: text.x + text.width + 12
                anchors.verticalCenter: parent.verticalCenter
                text: capsule.actionTitle
                flat: true
                leftPadding: 10
                rightPadding: 10
                topPadding: 3
                bottomPadding: 3
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
                background: Rectangle {
                    radius: height / 2
                    color: Theme.quaternaryFill
                }
                contentItem: Text {
                    text: actionButton.text
                    font: actionButton.font
                    color: Theme.primary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: if (!capsule.leaving) root.center.performAction()
            }
            HoverHandler {
                id: hover
                onHoveredChanged: root.center.setHovering(hovered)
            }
        }
    }
}
