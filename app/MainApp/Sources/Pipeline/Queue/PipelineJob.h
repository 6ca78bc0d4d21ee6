#pragma once

#include "Capture/CaptureEvidence.h"
#include "Meetings/Database/Workspace.h"
#include "Ops/JobState.h"
#include "Settings/Store/SettingsValueTypes.h"
#include "Support/JsonEncoding.h"

#include <QUuid>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr bool isTerminal(JobState state) noexcept
{
    return state == JobState::done || state == JobState::error;
}

// One recording on its way through the processing queue. A value: the queue holds the
// authoritative copy, everyone else works on copies.
struct PipelineJob {
    QUuid id {};
    std::string meetingTitle {};
    std::string appName {};
    std::optional<std::filesystem::path> mixPath {};
    std::optional<std::filesystem::path> appPath {};
    std::optional<std::filesystem::path> micPath {};
    std::optional<std::filesystem::path> rawAppPath {};
    double micDelay = 0;
    std::optional<CaptureEvidence> captureEvidence {};
    jsonenc::Timestamp enqueuedAt {};
    std::optional<jsonenc::Timestamp> meetingStartTime {};
    JobState state = JobState::waiting;
    std::optional<std::string> error {};
    std::vector<std::string> warnings {};
    std::optional<std::filesystem::path> transcriptPath {};
    std::optional<std::filesystem::path> protocolPath {};
    std::optional<std::string> namingSlug {};
    std::string opsKey {};
    std::optional<DiarizerMode> usedDiarizerMode {};
    bool autoSkipNaming = false;
    bool titleIsUserChosen = false;
    bool sourceIsUserFile = false;
    bool deleteOriginals = false;
    std::optional<WorkspaceID> workspaceID {};

    // A fresh waiting job: new id and operations key, enqueued now.
    static PipelineJob make(std::string meetingTitle, std::string appName, jsonenc::Timestamp now);
    // A new random key: 32 lower-case hexadecimal digits.
    static std::string newOpsKey();

    friend bool operator==(const PipelineJob&, const PipelineJob&) = default;
};

// The slug of the meeting a job writes to; every caller names a job's meeting through this.
std::string targetSlug(const PipelineJob& job);

// Why a job could not be written as or read from its JSON form.
struct PipelineJobJsonError {
    enum class Kind {
        malformedJson,
        missingKey,  // a required key is absent or null
        wrongType,  // a key holds another JSON type
        invalidValue,  // an unknown state or diarizer text, a bad UUID, URL or date
        refusedNonFiniteNumber,  // writing: micDelay is NaN or infinite
    };
    Kind kind;
    std::string key {};  // the offending key, when there is one

    std::string userMessage() const;
    friend bool operator==(const PipelineJobJsonError&, const PipelineJobJsonError&) = default;
};

std::ostream& operator<<(std::ostream& os, const PipelineJobJsonError& error);

namespace PipelineJobCodec {

// Keys in field order, absent optionals left out, compact, "/" written as "\/".
[[nodiscard]] std::expected<std::string, PipelineJobJsonError> encode(const PipelineJob& job);
// The same as a JSON value, for documents that nest the job (the pending-import record).
[[nodiscard]] std::expected<nlohmann::json, PipelineJobJsonError> toJson(const PipelineJob& job);
// Every required key with its type; missing or null optionals read as absent; other keys ignored.
[[nodiscard]] std::expected<PipelineJob, PipelineJobJsonError> decode(std::string_view text);
[[nodiscard]] std::expected<PipelineJob, PipelineJobJsonError> fromJson(const nlohmann::json& object);

// "file:///a/My%20Talk.wav" for "/a/My Talk.wav".
std::string fileURLText(const std::filesystem::path& path);
// A local file URL's path; nothing for any other text.
std::optional<std::filesystem::path> pathFromURLText(std::string_view text);

}  // namespace PipelineJobCodec
