import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// Tells that a whole pane is idle at the current processing depth, with "Change" leading to
// the General tab's depth choice. Shows nothing at all when the depth includes the stage.
SettingsSection {
    id: root
    required property string message   // empty: the depth includes the stage
    required property string a11yID
    signal change()

    visible: message !== ""
    SectionNotice {
        objectName: root.a11yID
        tone: NoticeTone.Quiet
        message: root.message
        inForm: true
        keepsActionsInline: true
        a11yID: root.a11yID
        Layout.fillWidth: true
        actions: [
            NoticeAction {
                title: "Change"
                a11yID: "processingDepthChange"
                onTriggered: root.change()
            }
        ]
    }
}
