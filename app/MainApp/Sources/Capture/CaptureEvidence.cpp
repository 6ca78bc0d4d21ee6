#include "Capture/CaptureEvidence.h"

#include "Capture/CaptureJson.h"
#include "Support/JsonEncoding.h"

#include <QHashFunctions>

#include <algorithm>
#include <ostream>

using capturejson::Json;

namespace {

std::size_t hashOptionalDouble(const std::optional<double>& value, std::size_t seed) noexcept
{
    seed = qHashMulti(seed, value.has_value());
    // +0 and −0 compare equal, so they must hash equal.
    return value ? qHashMulti(seed, *value == 0 ? 0.0 : *value) : seed;
}

std::size_t hashSources(const CaptureEvidence::SourceSet& set, std::size_t seed) noexcept
{
    seed = qHashMulti(seed, set.size());
    for (const auto source : set) seed = qHashMulti(seed, static_cast<int>(source));
    return seed;
}

}  // namespace

std::string_view toString(CaptureEvidence::Source source) noexcept
{
    switch (source) {
    case CaptureEvidence::Source::app:
        return "app";
    case CaptureEvidence::Source::mic:
        return "mic";
    }
    return "app";
}

std::string_view toString(CaptureEvidence::FailureKind kind) noexcept
{
    using Kind = CaptureEvidence::FailureKind;
    switch (kind) {
    case Kind::start:
        return "start";
    case Kind::write:
        return "write";
    case Kind::conversion:
        return "conversion";
    case Kind::pathLost:
        return "path_lost";
    case Kind::unreadable:
        return "unreadable";
    case Kind::invalidAudio:
        return "invalid_audio";
    case Kind::ingest:
        return "ingest";
    case Kind::interrupted:
        return "interrupted";
    }
    return "invalid_audio";
}

std::optional<CaptureEvidence::Source> captureSourceFromString(std::string_view text) noexcept
{
    for (const auto source : {CaptureEvidence::Source::app, CaptureEvidence::Source::mic}) {
        if (toString(source) == text) return source;
    }
    return std::nullopt;
}

std::optional<CaptureEvidence::FailureKind> captureFailureKindFromString(std::string_view text) noexcept
{
    using Kind = CaptureEvidence::FailureKind;
    for (const auto kind : {Kind::start, Kind::write, Kind::conversion, Kind::pathLost, Kind::unreadable,
                            Kind::invalidAudio, Kind::ingest, Kind::interrupted}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, CaptureEvidence::Source source) { return os << toString(source); }

std::ostream& operator<<(std::ostream& os, CaptureEvidence::FailureKind kind) { return os << toString(kind); }

std::ostream& operator<<(std::ostream& os, const CaptureEvidence::Failure& failure)
{
    os << failure.source << ':' << failure.kind;
    if (failure.fromSeconds || failure.untilSeconds) {
        os << '[' << (failure.fromSeconds ? std::to_string(*failure.fromSeconds) : "-") << ','
           << (failure.untilSeconds ? std::to_string(*failure.untilSeconds) : "-") << ']';
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const CaptureEvidence& evidence)
{
    return os << CaptureEvidenceCodec::encode(evidence).value_or("<not encodable>");
}

std::size_t qHash(const CaptureEvidence::Failure& failure, std::size_t seed) noexcept
{
    seed = qHashMulti(seed, static_cast<int>(failure.source), static_cast<int>(failure.kind));
    seed = hashOptionalDouble(failure.fromSeconds, seed);
    return hashOptionalDouble(failure.untilSeconds, seed);
}

std::size_t qHash(const CaptureEvidence& evidence, std::size_t seed) noexcept
{
    seed = qHashMulti(seed, evidence.version);
    seed = hashSources(evidence.expected, seed);
    seed = qHashMulti(seed, evidence.mixSources.has_value());
    if (evidence.mixSources) seed = hashSources(*evidence.mixSources, seed);
    seed = qHashMulti(seed, evidence.sessionID.has_value());
    if (evidence.sessionID) seed = qHashMulti(seed, *evidence.sessionID);
    seed = hashSources(evidence.retained, seed);
    seed = qHashMulti(seed, evidence.failures.size());
    for (const auto& failure : evidence.failures) seed = qHash(failure, seed);
    return hashOptionalDouble(evidence.micDelaySeconds, seed);
}

std::vector<CaptureEvidence::Failure> CaptureEvidence::unresolvedFailures() const
{
    std::vector<Failure> result;
    for (const auto& failure : failures) {
        if (isStorageFailure(failure.kind) && retained.contains(failure.source)) continue;
        result.push_back(failure);
    }
    return result;
}

CaptureEvidence CaptureEvidence::preservingHistory(const std::optional<CaptureEvidence>& previous) const
{
    if (!previous) return *this;
    CaptureEvidence merged = *this;
    merged.expected.insert(previous->expected.begin(), previous->expected.end());

    SourceSet lost;
    for (const auto& failure : failures) {
        if (isStorageFailure(failure.kind) && !retained.contains(failure.source)) lost.insert(failure.source);
    }
    for (const auto source : previous->retained) {
        if (!lost.contains(source)) merged.retained.insert(source);
    }

    if (!merged.sessionID) merged.sessionID = previous->sessionID;
    if (!merged.mixSources) merged.mixSources = previous->mixSources;
    for (const auto& failure : previous->failures) {
        if (std::find(merged.failures.begin(), merged.failures.end(), failure) == merged.failures.end())
            merged.failures.push_back(failure);
    }
    // The older measurement wins: it was taken while the capture ran.
    if (previous->micDelaySeconds) merged.micDelaySeconds = previous->micDelaySeconds;
    return merged;
}

namespace CaptureEvidenceCodec {

std::optional<std::string> encode(const std::optional<CaptureEvidence>& evidence)
{
    if (!evidence) return std::nullopt;
    try {
        Json document = Json::object();
        document["version"] = evidence->version;
        document["expected"] = capturejson::sourcesJson(evidence->expected);
        if (evidence->mixSources) document["mixSources"] = capturejson::sourcesJson(*evidence->mixSources);
        if (evidence->sessionID) document["sessionID"] = jsonenc::formatUuid(*evidence->sessionID);
        document["retained"] = capturejson::sourcesJson(evidence->retained);
        Json failures = Json::array();
        for (const auto& failure : evidence->failures) {
            Json item = Json::object();
            item["source"] = std::string(toString(failure.source));
            item["kind"] = std::string(toString(failure.kind));
            if (failure.fromSeconds) item["fromSeconds"] = capturejson::finite(*failure.fromSeconds);
            if (failure.untilSeconds) item["untilSeconds"] = capturejson::finite(*failure.untilSeconds);
            failures.push_back(std::move(item));
        }
        document["failures"] = std::move(failures);
        if (evidence->micDelaySeconds) document["micDelaySeconds"] = capturejson::finite(*evidence->micDelaySeconds);
        return document.dump();
    } catch (const capturejson::EncodeFailure&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<CaptureEvidence> decode(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    const auto parsed = jsonenc::parse(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    try {
        const Json document = Json(*parsed);
        CaptureEvidence evidence;
        evidence.version = static_cast<int>(capturejson::integer(capturejson::required(document, "version"),
                                                                 INT32_MIN, INT32_MAX));
        evidence.expected = capturejson::sources(capturejson::required(document, "expected"));
        if (const Json* mix = capturejson::member(document, "mixSources")) evidence.mixSources = capturejson::sources(*mix);
        if (const Json* session = capturejson::member(document, "sessionID")) {
            const auto uuid = jsonenc::parseUuid(capturejson::text(*session));
            if (!uuid) return std::nullopt;
            evidence.sessionID = *uuid;
        }
        evidence.retained = capturejson::sources(capturejson::required(document, "retained"));
        const Json& failures = capturejson::required(document, "failures");
        if (!failures.is_array()) return std::nullopt;
        for (const auto& item : failures) {
            if (!item.is_object()) return std::nullopt;
            const auto source = captureSourceFromString(capturejson::text(capturejson::required(item, "source")));
            const auto kind = captureFailureKindFromString(capturejson::text(capturejson::required(item, "kind")));
            if (!source || !kind) return std::nullopt;
            evidence.failures.push_back({*source, *kind, capturejson::optionalNumber(item, "fromSeconds"),
                                         capturejson::optionalNumber(item, "untilSeconds")});
        }
        evidence.micDelaySeconds = capturejson::optionalNumber(document, "micDelaySeconds");
        if (evidence.version != 1 && evidence.version != 2) return std::nullopt;
        return evidence;
    } catch (const capturejson::DecodeFailure&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace CaptureEvidenceCodec
