import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home
import Tallyhollow.Permissions

// Whether recording can work: a check mark, a clock while the first check runs, or a titled
// card with one row per problem.
HomeCard {
    id: root
    required property HomeSectionModel home
    readonly property var card: root.home.permissionCard
    readonly property bool blocked: root.card.rows.length > 0
    objectName: "home-card-permissions"
    title: root.blocked ? "Permissions" : ""

    RowLayout {
        visible: !root.blocked
        Layout.fillWidth: true
        spacing: 6
        SymbolIcon {
            objectName: "home-permissions-symbol"
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            symbol: root.card.isHealthy ? "checkmark.circle.fill" : "clock"
            color: root.card.isHealthy ? Theme.green : Theme.secondary
        }
        Label {
            Layout.fillWidth: true
            color: Theme.primary
            text: root.card.headline
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySize
        }
    }
    Label {
        color: Theme.primary
        visible: root.blocked
        objectName: "home-permissions-headline"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.card.headline
        font.pixelSize: Theme.bodySize
    }
    Repeater {
        model: root.card.rows
        PermissionRow {
            required property var modelData
            objectName: "home-permission-" + modelData.id
            Layout.fillWidth: true
            label: modelData.label
            detail: modelData.detail
            granted: modelData.granted
            warning: modelData.warning
            help: modelData.help
            settingsURL: modelData.settingsURL
            openSettingsURL: function (url) { root.home.openSettingsURL(url) }
        }
    }
}
