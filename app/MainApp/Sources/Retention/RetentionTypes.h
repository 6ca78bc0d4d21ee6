#pragma once

#include "Settings/Store/EnumText.h"
#include "Settings/Store/SettingsValueTypes.h"
#include "Support/JsonEncoding.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

// The ten clean-up rules; the raw value is what the sweep log prints.
enum class RetentionRuleID {
    namingSessions,
    speakerProfiles,
    deletionJournal,
    stagingLeftovers,
    decryptedScratch,
    orphanedVoiceConfirmations,
    audio,
    diagnosticLogs,
    legacyCaptionModels,
    retiredModelReleases,
};

template <>
struct EnumTexts<RetentionRuleID> {
    static constexpr std::array<EnumText<RetentionRuleID>, 10> cases {{
        {RetentionRuleID::namingSessions, "namingSessions", "namingSessions"},
        {RetentionRuleID::speakerProfiles, "speakerProfiles", "speakerProfiles"},
        {RetentionRuleID::deletionJournal, "deletionJournal", "deletionJournal"},
        {RetentionRuleID::stagingLeftovers, "stagingLeftovers", "stagingLeftovers"},
        {RetentionRuleID::decryptedScratch, "decryptedScratch", "decryptedScratch"},
        {RetentionRuleID::orphanedVoiceConfirmations, "orphanedVoiceConfirmations", "orphanedVoiceConfirmations"},
        {RetentionRuleID::audio, "audio", "audio"},
        {RetentionRuleID::diagnosticLogs, "diagnosticLogs", "diagnosticLogs"},
        {RetentionRuleID::legacyCaptionModels, "legacyCaptionModels", "legacyCaptionModels"},
        {RetentionRuleID::retiredModelReleases, "retiredModelReleases", "retiredModelReleases"},
    }};
};

// One rule: given the sweep's date and policy, the number of items it removed, or the text of
// its failure. Runs on a worker thread.
struct RetentionRule {
    using Sweep = std::function<std::expected<std::int64_t, std::string>(jsonenc::Timestamp now, const RetentionPolicy&)>;
    RetentionRuleID id;
    Sweep sweep;
};

// After a sweep every rule has an entry in exactly one of the two maps.
struct RetentionSweepReport {
    std::map<RetentionRuleID, std::int64_t> removed;
    std::map<RetentionRuleID, std::string> failed;
    friend bool operator==(const RetentionSweepReport&, const RetentionSweepReport&) = default;
};

namespace RetentionCutoff {

// The sweep's date less `days` whole days, the days held to 1 … 90.
jsonenc::Timestamp before(jsonenc::Timestamp now, std::int64_t days);
// The same instant on the file clock, for rules that compare modification times.
std::filesystem::file_time_type fileTime(jsonenc::Timestamp at);

}  // namespace RetentionCutoff
