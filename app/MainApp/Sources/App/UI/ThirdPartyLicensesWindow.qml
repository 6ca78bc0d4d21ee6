import QtQuick
import QtQuick.Controls
import Tallyhollow.MainWindow

// Third-Party Licenses: the bundled notices; the user may make it larger.
ApplicationWindow {
    id: root
    objectName: "third-party-licenses"
    title: "Third-Party Licenses"
    width: 700
    height: 520
    minimumWidth: 700
    minimumHeight: 520
    visible: false
    color: palette.window

    ThirdPartyNoticesView {
        anchors.fill: parent
        onDone: root.close()
    }
}
