import QtQuick
import QtQuick.Layouts
import Tallyhollow.Vault
import Tallyhollow.Settings

// The vault's transfer-code section, marked so a deep link can ring it.
TransferSettingsSection {
    SettingsAnchorMark.anchor: "transferCode"
    SettingsAnchorMark.card: true
}
