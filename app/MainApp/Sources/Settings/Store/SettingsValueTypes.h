#pragma once

// The small value types the settings hold: what the stored texts mean, how they are
// decoded and written. No I/O here.

#include "Settings/Store/EnumText.h"

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// --- Microphone ------------------------------------------------------------------------------

// Which microphone records: a device by its UID, the system's default input, or none.
struct MicrophoneSelection {
    enum class Kind { device, systemDefault, none };

    Kind kind = Kind::systemDefault;
    std::string uid;  // only for `device`

    static MicrophoneSelection device(std::string uid) { return {Kind::device, std::move(uid)}; }
    static MicrophoneSelection systemDefault() { return {Kind::systemDefault, {}}; }
    static MicrophoneSelection none() { return {Kind::none, {}}; }

    // "none", "systemDefault", or "device:" followed by the UID (taken verbatim, colons and
    // all). An empty UID and every other text give the system default; never fails.
    static MicrophoneSelection fromPersistedValue(std::string_view text);
    std::string persistedValue() const;

    friend bool operator==(const MicrophoneSelection&, const MicrophoneSelection&) = default;
};

std::ostream& operator<<(std::ostream& os, const MicrophoneSelection& selection);

// --- Battery ---------------------------------------------------------------------------------

enum class BatteryRule { writeUpNow, waitIfLow, waitForPower };

template <>
struct EnumTexts<BatteryRule> {
    static constexpr std::array<EnumText<BatteryRule>, 3> cases{{
        {BatteryRule::writeUpNow, "writeUpNow", "writeUpNow"},
        {BatteryRule::waitIfLow, "waitIfLow", "waitIfLow"},
        {BatteryRule::waitForPower, "waitForPower", "waitForPower"},
    }};
};

// Below this charge (19 % or less) `waitIfLow` holds processing; the processing hold uses the same number.
inline constexpr int lowBatteryThresholdPercent = 20;

// The sentence shown beside each choice in the battery settings.
std::string batteryRuleSummary(BatteryRule rule);

// --- Diarization -----------------------------------------------------------------------------

enum class DiarizerMode { offline, sortformer };

template <>
struct EnumTexts<DiarizerMode> {
    static constexpr std::array<EnumText<DiarizerMode>, 2> cases{{
        {DiarizerMode::offline, "offline", "offline"},
        {DiarizerMode::sortformer, "sortformer", "sortformer"},
    }};
};

// The mode a stored choice resolves to: every mode runs the offline diarizer.
constexpr DiarizerMode candidateMode(DiarizerMode)
{
    return DiarizerMode::offline;
}

// --- Summary and Ask providers ---------------------------------------------------------------

enum class ProtocolProvider { claudeCLI, codex, builtIn, openAICompatible, none };

template <>
struct EnumTexts<ProtocolProvider> {
    static constexpr std::array<EnumText<ProtocolProvider>, 5> cases{{
        {ProtocolProvider::claudeCLI, "claudeCLI", "claudeCLI"},
        {ProtocolProvider::codex, "codex", "codex"},
        {ProtocolProvider::builtIn, "builtIn", "local_ollama"},
        {ProtocolProvider::openAICompatible, "openAICompatible", "openAICompatible"},
        {ProtocolProvider::none, "none", "none"},
    }};
};

enum class AskProvider { builtIn, openAICompatible };

template <>
struct EnumTexts<AskProvider> {
    static constexpr std::array<EnumText<AskProvider>, 2> cases{{
        {AskProvider::builtIn, "builtIn", "local_ollama"},
        {AskProvider::openAICompatible, "openAICompatible", "openai_compatible"},
    }};
};

// --- Processing depth ------------------------------------------------------------------------

// How far a meeting is processed; each depth includes the stages of the ones before it.
enum class ProcessingDepth { recordOnly = 0, transcript = 1, speakers = 2, protocolFull = 3 };

template <>
struct EnumTexts<ProcessingDepth> {
    static constexpr std::array<EnumText<ProcessingDepth>, 4> cases{{
        {ProcessingDepth::recordOnly, "recordOnly", "0"},
        {ProcessingDepth::transcript, "transcript", "1"},
        {ProcessingDepth::speakers, "speakers", "2"},
        {ProcessingDepth::protocolFull, "protocolFull", "3"},
    }};
};

constexpr int processingDepthRawValue(ProcessingDepth depth)
{
    return static_cast<int>(depth);
}
// None outside 0 to 3.
constexpr std::optional<ProcessingDepth> processingDepthFromRawValue(int raw)
{
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<ProcessingDepth>(raw);
}

// --- Retention -------------------------------------------------------------------------------

// What happens to a recording's audio when it leaves the retention window.
// (`delete` is a C++ keyword, hence the case name; the raw value stays "delete".)
enum class RecordingsThenAction { deleteAudio, move };

template <>
struct EnumTexts<RecordingsThenAction> {
    static constexpr std::array<EnumText<RecordingsThenAction>, 2> cases{{
        {RecordingsThenAction::deleteAudio, "delete", "delete"},
        {RecordingsThenAction::move, "move", "move"},
    }};
};

enum class RecordingsKeepMode { byAge, byCount };

template <>
struct EnumTexts<RecordingsKeepMode> {
    static constexpr std::array<EnumText<RecordingsKeepMode>, 2> cases{{
        {RecordingsKeepMode::byAge, "byAge", "byAge"},
        {RecordingsKeepMode::byCount, "byCount", "byCount"},
    }};
};

// What the retention sweeps apply, in days unless named otherwise.
struct RetentionPolicy {
    int namingSessionDays = 7;
    int stagingLeftoverDays = 7;
    int speakerProfileDays = 90;
    int audioDays = 7;
    int diagnosticLogDays = 7;
    RecordingsThenAction recordingsThenAction = RecordingsThenAction::deleteAudio;
    RecordingsKeepMode recordingsKeepMode = RecordingsKeepMode::byAge;
    int recordingsKeepCount = 20;

    friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;
};

// --- Languages -------------------------------------------------------------------------------

// The 25 languages offered for transcription and summaries.
enum class SupportedLanguage {
    bulgarian, croatian, czech, danish, dutch, english, estonian, finnish, french, german, greek, hungarian,
    italian, latvian, lithuanian, maltese, polish, portuguese, romanian, russian, slovak, slovenian, spanish,
    swedish, ukrainian,
};

struct SupportedLanguageText {
    SupportedLanguage value;
    std::string_view caseName;
    std::string_view code;  // ISO 639-1, the raw value
    std::string_view name;  // English name
};

inline constexpr std::array<SupportedLanguageText, 25> supportedLanguages{{
    {SupportedLanguage::bulgarian, "bulgarian", "bg", "Bulgarian"},
    {SupportedLanguage::croatian, "croatian", "hr", "Croatian"},
    {SupportedLanguage::czech, "czech", "cs", "Czech"},
    {SupportedLanguage::danish, "danish", "da", "Danish"},
    {SupportedLanguage::dutch, "dutch", "nl", "Dutch"},
    {SupportedLanguage::english, "english", "en", "English"},
    {SupportedLanguage::estonian, "estonian", "et", "Estonian"},
    {SupportedLanguage::finnish, "finnish", "fi", "Finnish"},
    {SupportedLanguage::french, "french", "fr", "French"},
    {SupportedLanguage::german, "german", "de", "German"},
    {SupportedLanguage::greek, "greek", "el", "Greek"},
    {SupportedLanguage::hungarian, "hungarian", "hu", "Hungarian"},
    {SupportedLanguage::italian, "italian", "it", "Italian"},
    {SupportedLanguage::latvian, "latvian", "lv", "Latvian"},
    {SupportedLanguage::lithuanian, "lithuanian", "lt", "Lithuanian"},
    {SupportedLanguage::maltese, "maltese", "mt", "Maltese"},
    {SupportedLanguage::polish, "polish", "pl", "Polish"},
    {SupportedLanguage::portuguese, "portuguese", "pt", "Portuguese"},
    {SupportedLanguage::romanian, "romanian", "ro", "Romanian"},
    {SupportedLanguage::russian, "russian", "ru", "Russian"},
    {SupportedLanguage::slovak, "slovak", "sk", "Slovak"},
    {SupportedLanguage::slovenian, "slovenian", "sl", "Slovenian"},
    {SupportedLanguage::spanish, "spanish", "es", "Spanish"},
    {SupportedLanguage::swedish, "swedish", "sv", "Swedish"},
    {SupportedLanguage::ukrainian, "ukrainian", "uk", "Ukrainian"},
}};

// Exact match, letter case included; none for any other text.
std::optional<SupportedLanguage> supportedLanguageFromCode(std::string_view code);
std::optional<SupportedLanguage> supportedLanguageFromName(std::string_view name);
std::string_view languageCode(SupportedLanguage language);
std::string_view languageName(SupportedLanguage language);
