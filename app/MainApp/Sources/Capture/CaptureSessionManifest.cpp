#include "Capture/CaptureSessionManifest.h"

#include "Capture/CaptureJson.h"
#include "Capture/CaptureSessionLease.h"
#include "Support/FileSystem.h"
#include "Support/JsonEncoding.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using capturejson::Json;

namespace {

Json writerJson(const CaptureSessionManifest::Writer& writer)
{
    Json object = Json::object();
    object["successfulBytes"] = writer.successfulBytes;
    if (writer.firstSuccessfulHostSeconds)
        object["firstSuccessfulHostSeconds"] = capturejson::finite(*writer.firstSuccessfulHostSeconds);
    if (writer.lastSuccessfulHostSeconds)
        object["lastSuccessfulHostSeconds"] = capturejson::finite(*writer.lastSuccessfulHostSeconds);
    if (writer.firstFailureHostSeconds)
        object["firstFailureHostSeconds"] = capturejson::finite(*writer.firstFailureHostSeconds);
    if (writer.failureOperation) object["failureOperation"] = *writer.failureOperation;
    if (writer.failureCode) object["failureCode"] = *writer.failureCode;
    object["pathLost"] = writer.pathLost;
    return object;
}

CaptureSessionManifest::Writer writerFrom(const Json& object)
{
    if (!object.is_object()) throw capturejson::DecodeFailure{};
    CaptureSessionManifest::Writer writer;
    writer.successfulBytes = capturejson::unsignedInteger(capturejson::required(object, "successfulBytes"));
    writer.firstSuccessfulHostSeconds = capturejson::optionalNumber(object, "firstSuccessfulHostSeconds");
    writer.lastSuccessfulHostSeconds = capturejson::optionalNumber(object, "lastSuccessfulHostSeconds");
    writer.firstFailureHostSeconds = capturejson::optionalNumber(object, "firstFailureHostSeconds");
    if (const Json* operation = capturejson::member(object, "failureOperation"))
        writer.failureOperation = capturejson::text(*operation);
    if (const Json* code = capturejson::member(object, "failureCode"))
        writer.failureCode = static_cast<std::int32_t>(capturejson::integer(*code, INT32_MIN, INT32_MAX));
    writer.pathLost = capturejson::boolean(capturejson::required(object, "pathLost"));
    return writer;
}

}  // namespace

CaptureSessionManifest::Writer CaptureSessionManifest::Writer::from(const audiotap::CaptureWriteReport& report)
{
    Writer writer;
    writer.successfulBytes = report.successfulBytes;
    writer.firstSuccessfulHostSeconds = report.firstSuccessfulHostSeconds;
    writer.lastSuccessfulHostSeconds = report.lastSuccessfulHostSeconds;
    writer.firstFailureHostSeconds = report.firstFailureHostSeconds;
    writer.failureOperation = report.failureOperation;
    writer.failureCode = report.failureCode;
    writer.pathLost = report.pathLost;
    return writer;
}

std::expected<std::string, CaptureFileError> CaptureSessionManifest::encode() const
{
    try {
        Json document = Json::object();
        document["version"] = version;
        document["sessionID"] = jsonenc::formatUuid(sessionID);
        document["expected"] = capturejson::sourcesJson(expected);
        document["cleanStop"] = cleanStop;
        if (appWriter) document["appWriter"] = writerJson(*appWriter);
        if (micWriter) document["micWriter"] = writerJson(*micWriter);
        if (captureStartHostSeconds) document["captureStartHostSeconds"] = capturejson::finite(*captureStartHostSeconds);
        if (captureStopHostSeconds) document["captureStopHostSeconds"] = capturejson::finite(*captureStopHostSeconds);
        if (mixSources) document["mixSources"] = capturejson::sourcesJson(*mixSources);
        if (micDelaySeconds) document["micDelaySeconds"] = capturejson::finite(*micDelaySeconds);
        document["appSampleRate"] = appSampleRate;
        document["appChannels"] = appChannels;
        if (recordingStem) document["recordingStem"] = *recordingStem;
        if (rawAppFileName) document["rawAppFileName"] = *rawAppFileName;
        return document.dump();
    } catch (const capturejson::EncodeFailure&) {
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::encode, 0, {}});
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 (a stem from a foreign file name) cannot be written either.
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::encode, 0, {}});
    }
}

std::optional<CaptureSessionManifest> CaptureSessionManifest::decode(std::string_view bytes)
{
    const auto parsed = jsonenc::parse(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    try {
        const Json document = Json(*parsed);
        CaptureSessionManifest manifest;
        manifest.version = static_cast<int>(capturejson::integer(capturejson::required(document, "version"),
                                                                 INT32_MIN, INT32_MAX));
        const auto uuid = jsonenc::parseUuid(capturejson::text(capturejson::required(document, "sessionID")));
        if (!uuid) return std::nullopt;
        manifest.sessionID = *uuid;
        manifest.expected = capturejson::sources(capturejson::required(document, "expected"));
        manifest.cleanStop = capturejson::boolean(capturejson::required(document, "cleanStop"));
        if (const Json* writer = capturejson::member(document, "appWriter")) manifest.appWriter = writerFrom(*writer);
        if (const Json* writer = capturejson::member(document, "micWriter")) manifest.micWriter = writerFrom(*writer);
        manifest.captureStartHostSeconds = capturejson::optionalNumber(document, "captureStartHostSeconds");
        manifest.captureStopHostSeconds = capturejson::optionalNumber(document, "captureStopHostSeconds");
        if (const Json* mix = capturejson::member(document, "mixSources")) manifest.mixSources = capturejson::sources(*mix);
        manifest.micDelaySeconds = capturejson::optionalNumber(document, "micDelaySeconds");
        manifest.appSampleRate = capturejson::integer(capturejson::required(document, "appSampleRate"));
        manifest.appChannels = capturejson::integer(capturejson::required(document, "appChannels"));
        if (const Json* stem = capturejson::member(document, "recordingStem")) manifest.recordingStem = capturejson::text(*stem);
        if (const Json* name = capturejson::member(document, "rawAppFileName"))
            manifest.rawAppFileName = capturejson::text(*name);
        return manifest;
    } catch (const capturejson::DecodeFailure&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<CaptureSessionManifest> CaptureSessionManifest::load(const std::filesystem::path& folder)
{
    std::ifstream in(folder / fileName, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    auto manifest = decode(bytes);
    if (!manifest || manifest->version != currentVersion) return std::nullopt;
    return manifest;
}

std::expected<void, CaptureFileError> CaptureSessionManifest::save(const std::filesystem::path& folder) const
{
    const std::filesystem::path target = folder / fileName;
    const auto bytes = encode();
    if (!bytes) return std::unexpected(bytes.error());
    const auto written = writeFileAtomically(target, *bytes);
    if (written) return {};
    switch (written.error().kind) {
    case FileSystemError::Kind::sync:
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::sync, written.error().systemError, target});
    case FileSystemError::Kind::rename:
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::replace, written.error().systemError, target});
    case FileSystemError::Kind::syncFolder:
        return {};  // the file is in place; only the folder entry's flush failed
    default:
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::write, written.error().systemError, target});
    }
}

std::optional<std::string> CaptureSessionManifest::rawFileName(const std::filesystem::path& file,
                                                               const std::filesystem::path& folder)
{
    if (standardizedFolder(file.parent_path()) != standardizedFolder(folder)) return std::nullopt;
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) || info.st_size <= 0) return std::nullopt;
    return name;
}

std::optional<std::filesystem::path> CaptureSessionManifest::rawAppURL(const std::filesystem::path& folder,
                                                                       const std::optional<std::string>& legacyStem) const
{
    if (rawAppFileName) {
        if (rawAppFileName->find('/') != std::string::npos) return std::nullopt;
        const std::filesystem::path candidate = folder / *rawAppFileName;
        if (rawFileName(candidate, folder) == rawAppFileName) return candidate;
        return std::nullopt;
    }
    // A lost path means whatever now sits at the legacy name is not what was written.
    if (appWriter && appWriter->pathLost) return std::nullopt;
    if (!legacyStem) return std::nullopt;
    const std::filesystem::path candidate = folder / (*legacyStem + legacyRawSuffix);
    if (rawFileName(candidate, folder)) return candidate;
    return std::nullopt;
}

CaptureEvidence CaptureSessionManifest::evidence(const CaptureEvidence::SourceSet& retained) const
{
    using Kind = CaptureEvidence::FailureKind;
    using Source = CaptureEvidence::Source;
    CaptureEvidence result;
    result.version = CaptureEvidence::currentVersion;
    result.expected = expected;
    result.mixSources = mixSources;
    result.sessionID = sessionID;
    result.micDelaySeconds = micDelaySeconds;
    result.retained = retained;

    const auto add = [&](CaptureEvidence::Failure failure) {
        if (std::find(result.failures.begin(), result.failures.end(), failure) == result.failures.end())
            result.failures.push_back(failure);
    };
    const auto writerFailure = [&](Source source, const std::optional<Writer>& writer) {
        if (!writer) return;
        if (writer->pathLost) {
            add({source, Kind::pathLost, std::nullopt, std::nullopt});
            return;
        }
        if (!writer->failureOperation) return;
        CaptureEvidence::Failure failure{source, Kind::write, std::nullopt, std::nullopt};
        if (*writer->failureOperation == "write" && captureStartHostSeconds && captureStopHostSeconds &&
            writer->firstFailureHostSeconds && *captureStartHostSeconds <= *writer->firstFailureHostSeconds &&
            *writer->firstFailureHostSeconds <= *captureStopHostSeconds) {
            failure.fromSeconds = *writer->firstFailureHostSeconds - *captureStartHostSeconds;
            failure.untilSeconds = *captureStopHostSeconds - *captureStartHostSeconds;
        }
        add(failure);
    };
    writerFailure(Source::app, appWriter);
    writerFailure(Source::mic, micWriter);
    if (!cleanStop) {
        for (const auto source : expected) add({source, Kind::interrupted, std::nullopt, std::nullopt});
    }
    return result;
}
