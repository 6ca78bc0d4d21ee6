import QtQuick
import QtQuick.Controls
import Tallyhollow.Settings

// A tab whose pane another part of the application brings: empty until it does.
SettingsForm {
    required property SettingsScene scene
}
