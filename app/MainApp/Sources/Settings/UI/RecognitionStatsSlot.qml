import QtQuick
import QtQuick.Layouts
import Tallyhollow.Naming
import Tallyhollow.Settings

SettingsSection {
    id: root
    required property var stats
    RecognitionStatsView {
        stats: root.stats
        Layout.fillWidth: true
    }
}
