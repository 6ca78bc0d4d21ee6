import QtQuick
import Tallyhollow.UI

// The notice above a failed or out-of-date summary, with its actions (at most two).
SectionNotice {
    id: root

    required property var plate        // {attention, message, detail, actions: [{title, identifier, command}]}
    signal updateRequested()
    signal settingsRequested(string anchor)

    readonly property var plateActions: plate.actions ?? []

    function run(index) {
        const command = plateActions[index].command
        if (command === "update")
            updateRequested()
        else
            settingsRequested(command)
    }

    a11yID: "meetings-summary-notice"
    tone: plate.attention ? NoticeTone.Attention : NoticeTone.Quiet
    message: plate.message ?? ""
    detail: plate.detail ?? ""
    actions: plateActions.length >= 2 ? [first, second] : plateActions.length === 1 ? [first] : []

    NoticeAction {
        id: first
        title: root.plateActions.length > 0 ? root.plateActions[0].title : ""
        a11yID: root.plateActions.length > 0 ? root.plateActions[0].identifier : ""
        onTriggered: root.run(0)
    }
    NoticeAction {
        id: second
        title: root.plateActions.length > 1 ? root.plateActions[1].title : ""
        a11yID: root.plateActions.length > 1 ? root.plateActions[1].identifier : ""
        onTriggered: root.run(1)
    }
}
