#include "Pipeline/Queue/JobStatusDTO.h"

JobStatusDTO JobStatusDTO::from(const PipelineJob& job, std::optional<std::string> hold)
{
    JobStatusDTO status;
    status.jobID = jsonenc::formatUuid(job.id);
    status.state = job.state;
    status.meetingTitle = job.meetingTitle;
    if (job.transcriptPath) {
        status.transcriptPath = job.transcriptPath->string();
    }
    if (job.protocolPath) {
        status.protocolPath = job.protocolPath->string();
    }
    status.error = job.error;
    status.warnings = job.warnings;
    status.hold = std::move(hold);
    return status;
}

namespace JobStatusCodec {

namespace {

void putOptional(nlohmann::ordered_json& object, const char* key, const std::optional<std::string>& value)
{
    if (value) {
        object[key] = *value;
    }
}

// Missing or null is absent; another type makes the record unreadable.
bool readOptional(const nlohmann::json& object, const char* key, std::optional<std::string>& into)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    into = found->get<std::string>();
    return true;
}

}  // namespace

nlohmann::ordered_json toJson(const JobStatusDTO& status)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["jobID"] = status.jobID;
    object["state"] = std::string(toString(status.state));
    object["meetingTitle"] = status.meetingTitle;
    putOptional(object, "transcriptPath", status.transcriptPath);
    putOptional(object, "protocolPath", status.protocolPath);
    putOptional(object, "error", status.error);
    object["warnings"] = status.warnings;
    putOptional(object, "hold", status.hold);
    return object;
}

std::optional<JobStatusDTO> fromJson(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    const auto jobID = text("jobID");
    const auto stateText = text("state");
    const auto title = text("meetingTitle");
    const auto warnings = object.find("warnings");
    if (!jobID || !stateText || !title || warnings == object.end() || !warnings->is_array()) {
        return std::nullopt;
    }
    const auto state = jobStateFromRawValue(*stateText);
    if (!state) {
        return std::nullopt;
    }
    JobStatusDTO status {*jobID, *state, *title};
    for (const auto& warning : *warnings) {
        if (!warning.is_string()) {
            return std::nullopt;
        }
        status.warnings.push_back(warning.get<std::string>());
    }
    if (!readOptional(object, "transcriptPath", status.transcriptPath)
        || !readOptional(object, "protocolPath", status.protocolPath) || !readOptional(object, "error", status.error)
        || !readOptional(object, "hold", status.hold)) {
        return std::nullopt;
    }
    return status;
}

}  // namespace JobStatusCodec
