import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// A switch with a help badge beside its title; announced once, by the switch. The switch
// writes only when the user flips it: `toggled(on)`.
RowLayout {
    id: root
    required property string title
    required property string help
    property bool isOn: false
    property string a11yID: ""
    readonly property alias control: toggle

    signal toggled(bool on)

    spacing: 4
    Layout.fillWidth: true

    Text {
        text: root.title
        color: Theme.primary
        font.pixelSize: Theme.bodySize
        Accessible.ignored: true
    }
    HelpBadge {
        helpText: root.help
    }
    Item { Layout.fillWidth: true }
    Switch {
        id: toggle
        objectName: root.a11yID
        checked: root.isOn
        Accessible.name: root.title
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => root.isOn)  // the setting decides what shows
            root.toggled(wanted)
        }
    }
}
