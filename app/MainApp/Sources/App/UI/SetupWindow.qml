import QtQuick
import QtQuick.Controls
import Tallyhollow.SetupWizard

// Set Up Tallyhollow: the first-run guide, sized by its page and neither minimised nor maximised.
ApplicationWindow {
    id: root
    required property SetupGuideModel guide

    objectName: "setup"
    title: "Set Up Tallyhollow"
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    SetupGuideRoot {
        id: content
        guide: root.guide
    }
    Component.onCompleted: root.guide.start()
    Component.onDestruction: root.guide.stop()
}
