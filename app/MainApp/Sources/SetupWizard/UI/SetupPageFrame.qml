import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.SetupWizard

// The one geometry of every setup page: 520 wide, content 440 high, a divider, the footer.
// Return presses the primary action while `returnEnabled`.
ColumnLayout {
    id: root
    default property alias content: contentArea.data
    property alias footer: footerRow.data
    property alias footerOverlay: overlay.data
    property bool returnEnabled: true
    signal primary()

    spacing: 0
    implicitWidth: 520
    width: 520

    Item {
        id: contentArea
        Layout.preferredWidth: 520
        Layout.preferredHeight: 440
        // Children fill it with 20 points on every side.
    }
    SetupDivider {}
    Item {
        Layout.preferredWidth: 520
        implicitHeight: footerRow.implicitHeight + 24
        RowLayout {
            id: footerRow
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 12
            anchors.bottomMargin: 12
        }
        Item {
            id: overlay
            anchors.fill: parent
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.returnEnabled
        onActivated: root.primary()
    }
}
