#pragma once

#include "Pipeline/Queue/PipelineJob.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// What is kept of a job once it ended, with no tie to the live job.
struct JobStatusDTO {
    std::string jobID;  // upper-case UUID text
    JobState state = JobState::done;
    std::string meetingTitle;
    std::optional<std::string> transcriptPath {};  // plain file-system paths
    std::optional<std::string> protocolPath {};
    std::optional<std::string> error {};
    std::vector<std::string> warnings {};
    std::optional<std::string> hold {};

    static JobStatusDTO from(const PipelineJob& job, std::optional<std::string> hold = std::nullopt);

    friend bool operator==(const JobStatusDTO&, const JobStatusDTO&) = default;
};

namespace JobStatusCodec {
// Keys in field order, absent optionals left out.
nlohmann::ordered_json toJson(const JobStatusDTO& status);
// "jobID", "state", "meetingTitle" and "warnings" are required; nothing for anything unreadable.
std::optional<JobStatusDTO> fromJson(const nlohmann::json& object);
}  // namespace JobStatusCodec
