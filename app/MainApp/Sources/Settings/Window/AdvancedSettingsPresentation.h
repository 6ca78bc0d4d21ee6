#pragma once

#include "Permissions/PermissionHealthCheck.h"
#include "Settings/Store/SettingsRecords.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <map>
#include <string>

namespace AdvancedSettingsPresentation {

// What the diagnostics report says of the settings: these eight keys and nothing else.
struct SettingsFacts {
    bool diarize = true;
    bool vadEnabled = false;
    ProtocolProvider protocolProvider = ProtocolProvider::builtIn;
    std::string localModel;
    AskSettingsState ask;
    bool recordOnly = false;
};
std::map<std::string, std::string> settingsSummary(const SettingsFacts& facts);

struct PermissionRowState {
    std::string detail;
    bool granted = false;
    bool warning = false;
    bool pending = false;
    friend bool operator==(const PermissionRowState&, const PermissionRowState&) = default;
};
PermissionRowState systemAudioRow(PermissionStatus status);
PermissionRowState microphoneRow(MicrophoneAuthorization authorization);

std::string systemAudioHelp();
std::string microphoneHelp();
// "Couldn't export diagnostics. <why> Try again."
std::string exportFailure(const std::string& description);

}  // namespace AdvancedSettingsPresentation
