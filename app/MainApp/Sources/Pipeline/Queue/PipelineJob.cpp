#include "Pipeline/Queue/PipelineJob.h"

#include "Meetings/Database/MeetingFileBasename.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

using OrderedJson = nlohmann::ordered_json;
using Error = PipelineJobJsonError;

std::unexpected<Error> fail(Error::Kind kind, std::string key)
{
    return std::unexpected(Error {kind, std::move(key)});
}

// Present and not null.
const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

std::expected<const nlohmann::json*, Error> required(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    if (value == nullptr) {
        return fail(Error::Kind::missingKey, key);
    }
    return value;
}

std::expected<std::string, Error> requiredText(const nlohmann::json& object, const char* key)
{
    const auto value = required(object, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return fail(Error::Kind::wrongType, key);
    }
    return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, Error> optionalText(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    if (value == nullptr) {
        return std::optional<std::string> {};
    }
    if (!value->is_string()) {
        return fail(Error::Kind::wrongType, key);
    }
    return std::optional<std::string> {value->get<std::string>()};
}

std::expected<bool, Error> requiredFlag(const nlohmann::json& object, const char* key)
{
    const auto value = required(object, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_boolean()) {
        return fail(Error::Kind::wrongType, key);
    }
    return (*value)->get<bool>();
}

std::expected<double, Error> number(const nlohmann::json& value, const char* key)
{
    if (!value.is_number()) {
        return fail(Error::Kind::wrongType, key);
    }
    const auto decoded = jsonenc::decodeDouble(value);
    if (!decoded) {
        return fail(Error::Kind::invalidValue, key);
    }
    return *decoded;
}

std::expected<jsonenc::Timestamp, Error> date(const nlohmann::json& value, const char* key)
{
    const auto seconds = number(value, key);
    if (!seconds) {
        return std::unexpected(seconds.error());
    }
    const auto time = jsonenc::timestampFromReferenceDateSeconds(*seconds);
    if (!time) {
        return fail(Error::Kind::invalidValue, key);
    }
    return *time;
}

std::expected<std::optional<std::filesystem::path>, Error> optionalURL(const nlohmann::json& object, const char* key)
{
    const auto text = optionalText(object, key);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!*text) {
        return std::optional<std::filesystem::path> {};
    }
    auto path = PipelineJobCodec::pathFromURLText(**text);
    if (!path) {
        return fail(Error::Kind::invalidValue, key);
    }
    return path;
}

void putURL(OrderedJson& object, const char* key, const std::optional<std::filesystem::path>& path)
{
    if (path) {
        object[key] = PipelineJobCodec::fileURLText(*path);
    }
}

double referenceSeconds(jsonenc::Timestamp time)
{
    return jsonenc::referenceDateSeconds(time);
}

}  // namespace

PipelineJob PipelineJob::make(std::string meetingTitle, std::string appName, jsonenc::Timestamp now)
{
    PipelineJob job;
    job.id = QUuid::createUuid();
    job.meetingTitle = std::move(meetingTitle);
    job.appName = std::move(appName);
    job.enqueuedAt = now;
    job.state = JobState::waiting;
    job.opsKey = newOpsKey();
    return job;
}

std::string PipelineJob::newOpsKey()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
}

std::string targetSlug(const PipelineJob& job)
{
    if (job.namingSlug) {
        return *job.namingSlug;
    }
    const auto start = job.meetingStartTime.value_or(job.enqueuedAt);
    std::string shortID = jsonenc::formatUuid(job.id).substr(0, 8);
    std::ranges::transform(shortID, shortID.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return MeetingFileBasename::basename(job.meetingTitle, start, shortID);
}

std::string PipelineJobJsonError::userMessage() const
{
    switch (kind) {
    case Kind::malformedJson:
        return "The saved processing job is not readable.";
    case Kind::missingKey:
        return "The saved processing job is incomplete.";
    case Kind::wrongType:
    case Kind::invalidValue:
        return "The saved processing job holds a value this version doesn't understand.";
    case Kind::refusedNonFiniteNumber:
        return "The processing job holds a number that can't be saved.";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const PipelineJobJsonError& error)
{
    const char* kind = "";
    switch (error.kind) {
    case PipelineJobJsonError::Kind::malformedJson: kind = "malformedJson"; break;
    case PipelineJobJsonError::Kind::missingKey: kind = "missingKey"; break;
    case PipelineJobJsonError::Kind::wrongType: kind = "wrongType"; break;
    case PipelineJobJsonError::Kind::invalidValue: kind = "invalidValue"; break;
    case PipelineJobJsonError::Kind::refusedNonFiniteNumber: kind = "refusedNonFiniteNumber"; break;
    }
    os << kind;
    if (!error.key.empty()) {
        os << '(' << error.key << ')';
    }
    return os;
}

namespace PipelineJobCodec {

std::string fileURLText(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded(QUrl::FullyEncoded).toStdString();
}

std::optional<std::filesystem::path> pathFromURLText(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        return std::nullopt;
    }
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !path.startsWith(u'/')) {
        return std::nullopt;
    }
    return std::filesystem::path(path.toStdString());
}

namespace {

std::expected<OrderedJson, Error> orderedJson(const PipelineJob& job)
{
    if (!std::isfinite(job.micDelay)) {
        return fail(Error::Kind::refusedNonFiniteNumber, "micDelay");
    }
    OrderedJson object = OrderedJson::object();
    object["id"] = jsonenc::formatUuid(job.id);
    object["meetingTitle"] = job.meetingTitle;
    object["appName"] = job.appName;
    putURL(object, "mixPath", job.mixPath);
    putURL(object, "appPath", job.appPath);
    putURL(object, "micPath", job.micPath);
    putURL(object, "rawAppPath", job.rawAppPath);
    object["micDelay"] = job.micDelay;
    if (job.captureEvidence) {
        const auto text = CaptureEvidenceCodec::encode(job.captureEvidence);
        if (!text) {
            return fail(Error::Kind::refusedNonFiniteNumber, "captureEvidence");
        }
        object["captureEvidence"] = OrderedJson::parse(*text);
    }
    object["enqueuedAt"] = referenceSeconds(job.enqueuedAt);
    if (job.meetingStartTime) {
        object["meetingStartTime"] = referenceSeconds(*job.meetingStartTime);
    }
    object["state"] = std::string(toString(job.state));
    if (job.error) {
        object["error"] = *job.error;
    }
    object["warnings"] = job.warnings;
    putURL(object, "transcriptPath", job.transcriptPath);
    putURL(object, "protocolPath", job.protocolPath);
    if (job.namingSlug) {
        object["namingSlug"] = *job.namingSlug;
    }
    object["opsKey"] = job.opsKey;
    if (job.usedDiarizerMode) {
        object["usedDiarizerMode"] = std::string(rawValue(*job.usedDiarizerMode));
    }
    object["autoSkipNaming"] = job.autoSkipNaming;
    object["titleIsUserChosen"] = job.titleIsUserChosen;
    object["sourceIsUserFile"] = job.sourceIsUserFile;
    object["deleteOriginals"] = job.deleteOriginals;
    if (job.workspaceID) {
        object["workspaceID"] = job.workspaceID->rawValue;
    }
    return object;
}

}  // namespace

std::expected<std::string, PipelineJobJsonError> encode(const PipelineJob& job)
{
    const auto object = orderedJson(job);
    if (!object) {
        return std::unexpected(object.error());
    }
    std::string text;
    try {
        text = object->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return fail(Error::Kind::invalidValue, {});
    }
    // A slash can only occur inside a string in compact JSON, so escaping every one is safe.
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '/') {
            escaped += "\\/";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::expected<nlohmann::json, PipelineJobJsonError> toJson(const PipelineJob& job)
{
    const auto object = orderedJson(job);
    if (!object) {
        return std::unexpected(object.error());
    }
    try {
        return nlohmann::json::parse(object->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return fail(Error::Kind::invalidValue, {});
    }
}

std::expected<PipelineJob, PipelineJobJsonError> decode(std::string_view text)
{
    const auto document = jsonenc::parse(text);
    if (!document) {
        return fail(Error::Kind::malformedJson, {});
    }
    return fromJson(*document);
}

#define TRY_ASSIGN(target, expression)                  \
    do {                                                \
        auto result_ = (expression);                    \
        if (!result_) {                                 \
            return std::unexpected(result_.error());    \
        }                                               \
        target = std::move(*result_);                   \
    } while (false)

std::expected<PipelineJob, PipelineJobJsonError> fromJson(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return fail(Error::Kind::wrongType, {});
    }
    PipelineJob job;
    std::string idText;
    TRY_ASSIGN(idText, requiredText(object, "id"));
    const auto id = jsonenc::parseUuid(idText);
    if (!id) {
        return fail(Error::Kind::invalidValue, "id");
    }
    job.id = *id;
    TRY_ASSIGN(job.meetingTitle, requiredText(object, "meetingTitle"));
    TRY_ASSIGN(job.appName, requiredText(object, "appName"));
    TRY_ASSIGN(job.mixPath, optionalURL(object, "mixPath"));
    TRY_ASSIGN(job.appPath, optionalURL(object, "appPath"));
    TRY_ASSIGN(job.micPath, optionalURL(object, "micPath"));
    TRY_ASSIGN(job.rawAppPath, optionalURL(object, "rawAppPath"));
    const nlohmann::json* micDelay = nullptr;
    TRY_ASSIGN(micDelay, required(object, "micDelay"));
    TRY_ASSIGN(job.micDelay, number(*micDelay, "micDelay"));
    if (const auto* evidence = member(object, "captureEvidence")) {
        if (!evidence->is_object()) {
            return fail(Error::Kind::wrongType, "captureEvidence");
        }
        job.captureEvidence = CaptureEvidenceCodec::decode(evidence->dump());
        if (!job.captureEvidence) {
            return fail(Error::Kind::invalidValue, "captureEvidence");
        }
    }
    const nlohmann::json* enqueuedAt = nullptr;
    TRY_ASSIGN(enqueuedAt, required(object, "enqueuedAt"));
    TRY_ASSIGN(job.enqueuedAt, date(*enqueuedAt, "enqueuedAt"));
    if (const auto* start = member(object, "meetingStartTime")) {
        TRY_ASSIGN(job.meetingStartTime, date(*start, "meetingStartTime"));
    }
    std::string stateText;
    TRY_ASSIGN(stateText, requiredText(object, "state"));
    const auto state = jobStateFromRawValue(stateText);
    if (!state) {
        return fail(Error::Kind::invalidValue, "state");
    }
    job.state = *state;
    TRY_ASSIGN(job.error, optionalText(object, "error"));
    const nlohmann::json* warnings = nullptr;
    TRY_ASSIGN(warnings, required(object, "warnings"));
    if (!warnings->is_array()) {
        return fail(Error::Kind::wrongType, "warnings");
    }
    for (const auto& warning : *warnings) {
        if (!warning.is_string()) {
            return fail(Error::Kind::wrongType, "warnings");
        }
        job.warnings.push_back(warning.get<std::string>());
    }
    TRY_ASSIGN(job.transcriptPath, optionalURL(object, "transcriptPath"));
    TRY_ASSIGN(job.protocolPath, optionalURL(object, "protocolPath"));
    TRY_ASSIGN(job.namingSlug, optionalText(object, "namingSlug"));
    TRY_ASSIGN(job.opsKey, requiredText(object, "opsKey"));
    std::optional<std::string> modeText;
    TRY_ASSIGN(modeText, optionalText(object, "usedDiarizerMode"));
    if (modeText) {
        job.usedDiarizerMode = fromRawValue<DiarizerMode>(*modeText);
        if (!job.usedDiarizerMode) {
            return fail(Error::Kind::invalidValue, "usedDiarizerMode");
        }
    }
    TRY_ASSIGN(job.autoSkipNaming, requiredFlag(object, "autoSkipNaming"));
    TRY_ASSIGN(job.titleIsUserChosen, requiredFlag(object, "titleIsUserChosen"));
    TRY_ASSIGN(job.sourceIsUserFile, requiredFlag(object, "sourceIsUserFile"));
    TRY_ASSIGN(job.deleteOriginals, requiredFlag(object, "deleteOriginals"));
    std::optional<std::string> workspace;
    TRY_ASSIGN(workspace, optionalText(object, "workspaceID"));
    if (workspace) {
        job.workspaceID = WorkspaceID {*workspace};
    }
    return job;
}

#undef TRY_ASSIGN

}  // namespace PipelineJobCodec
