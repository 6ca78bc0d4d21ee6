import QtQuick
import Tallyhollow.Offload
import Tallyhollow.Settings

// The recordings storage section, its keep rule and destination marked so a deep link can ring them.
RecordingsStorageSection {
    keepMark: Component { Item { SettingsAnchorMark.anchor: "keepRecordings" } }
    destinationMark: Component { Item { SettingsAnchorMark.anchor: "recordingsDestination" } }
}
