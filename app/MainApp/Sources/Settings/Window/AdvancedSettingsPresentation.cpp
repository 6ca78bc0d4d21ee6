#include "Settings/Window/AdvancedSettingsPresentation.h"

namespace AdvancedSettingsPresentation {

namespace {

std::string flag(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

std::map<std::string, std::string> settingsSummary(const SettingsFacts& facts)
{
    const AskSettingsState& ask = facts.ask;
    return {
        {"verboseCapture", "true"},
        {"diarize", flag(facts.diarize)},
        {"vadEnabled", flag(facts.vadEnabled)},
        {"protocolProvider", std::string(rawValue(facts.protocolProvider))},
        {"localModel", facts.localModel},
        {"askChatModel", ask.chatProvider == AskProvider::openAICompatible ? ask.chatModelName : ask.chatModel},
        {"askEmbeddingModel",
         ask.embeddingProvider == AskProvider::openAICompatible ? ask.embeddingModelName : ask.embeddingModel},
        {"recordOnly", flag(facts.recordOnly)},
    };
}

PermissionRowState systemAudioRow(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::healthy:
        return {"Granted", true, false, false};
    case PermissionStatus::denied:
        return {"Denied. Click to open Settings.", false, false, false};
    case PermissionStatus::broken:
        return {"Not working. Toggle it off and on in Settings.", false, true, false};
    case PermissionStatus::notDetermined:
        // Nothing on this desktop asks: the sound server is checked when the first call is recorded.
        return {"Required. Checked the first time you record a call.", false, false, true};
    }
    return {};
}

PermissionRowState microphoneRow(MicrophoneAuthorization authorization)
{
    switch (authorization) {
    case MicrophoneAuthorization::authorized:
        return {"Granted", true, false, false};
    case MicrophoneAuthorization::notDetermined:
        return {"Checked on first recording", false, true, false};
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::restricted:
        break;
    }
    return {"Denied. Click to open Settings.", false, false, false};
}

std::string systemAudioHelp()
{
    return "Tallyhollow requests this permission when it starts recording app audio. If it is denied, enable it in "
           "the desktop's sound settings.";
}

std::string microphoneHelp()
{
    return "Settings \xE2\x86\x92 Privacy \xE2\x86\x92 Microphone \xE2\x86\x92 enable Tallyhollow";
}

std::string exportFailure(const std::string& description)
{
    return "Couldn't export diagnostics. " + description + " Try again.";
}

}  // namespace AdvancedSettingsPresentation
