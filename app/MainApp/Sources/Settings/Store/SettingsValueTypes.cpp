#include "Settings/Store/SettingsValueTypes.h"

#include <ostream>

namespace {

constexpr std::string_view devicePrefix = "device:";

const SupportedLanguageText* findLanguage(SupportedLanguage language)
{
    for (const auto& text : supportedLanguages) {
        if (text.value == language) {
            return &text;
        }
    }
    return nullptr;
}

}  // namespace

MicrophoneSelection MicrophoneSelection::fromPersistedValue(std::string_view text)
{
    if (text == "none") {
        return none();
    }
    if (text == "systemDefault") {
        return systemDefault();
    }
    if (text.starts_with(devicePrefix)) {
        const std::string_view uid = text.substr(devicePrefix.size());
        return uid.empty() ? systemDefault() : device(std::string(uid));
    }
    return systemDefault();
}

std::string MicrophoneSelection::persistedValue() const
{
    switch (kind) {
    case Kind::device:
        return std::string(devicePrefix) + uid;
    case Kind::systemDefault:
        return "systemDefault";
    case Kind::none:
        return "none";
    }
    return "systemDefault";
}

std::ostream& operator<<(std::ostream& os, const MicrophoneSelection& selection)
{
    switch (selection.kind) {
    case MicrophoneSelection::Kind::device:
        return os << "device";  // the UID identifies hardware; logs don't need it
    case MicrophoneSelection::Kind::systemDefault:
        return os << "systemDefault";
    case MicrophoneSelection::Kind::none:
        return os << "none";
    }
    return os;
}

std::string batteryRuleSummary(BatteryRule rule)
{
    switch (rule) {
    case BatteryRule::writeUpNow:
        return "Every meeting is written up as soon as the call ends, plugged in or not.";
    case BatteryRule::waitIfLow:
        return "Below " + std::to_string(lowBatteryThresholdPercent)
            + "%, Tallyhollow waits for the charger, then writes up on its own the moment you plug in.";
    case BatteryRule::waitForPower:
        return "On battery, recordings are kept in full and written up once your computer is plugged in.";
    }
    return {};
}

std::optional<SupportedLanguage> supportedLanguageFromCode(std::string_view code)
{
    for (const auto& text : supportedLanguages) {
        if (text.code == code) {
            return text.value;
        }
    }
    return std::nullopt;
}

std::optional<SupportedLanguage> supportedLanguageFromName(std::string_view name)
{
    for (const auto& text : supportedLanguages) {
        if (text.name == name) {
            return text.value;
        }
    }
    return std::nullopt;
}

std::string_view languageCode(SupportedLanguage language)
{
    const auto* text = findLanguage(language);
    return text ? text->code : std::string_view();
}

std::string_view languageName(SupportedLanguage language)
{
    const auto* text = findLanguage(language);
    return text ? text->name : std::string_view();
}
