#include "SpeakerTypes.h"

#include "Vocalbrook/Diarizer/Offline/Utils/VDSPOperations.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <ostream>

namespace vocalbrook {

namespace {

constexpr double kReferenceEpochUnixSeconds = 978'307'200.0;

float sumOfSquares(const std::vector<float>& values)
{
    float sum = 0.0f;
    for (const float value : values) sum += value * value;
    return sum;
}

std::string typeError(std::string_view key, std::string_view expected, const nlohmann::json& value)
{
    return "key '" + std::string(key) + "': type must be " + std::string(expected) + ", but is " + value.type_name();
}

std::expected<const nlohmann::json*, std::string> field(const nlohmann::json& json, std::string_view key)
{
    if (!json.is_object()) return std::unexpected("type must be object, but is " + std::string(json.type_name()));
    const auto found = json.find(key);
    if (found == json.end()) return std::unexpected("key '" + std::string(key) + "' not found");
    return &*found;
}

std::expected<std::vector<float>, std::string> floats(const nlohmann::json& json, std::string_view key)
{
    const auto value = field(json, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) return std::unexpected(typeError(key, "array", **value));
    std::vector<float> result;
    for (const auto& element : **value) {
        if (!element.is_number()) return std::unexpected(typeError(key, "array of numbers", **value));
        result.push_back(element.get<float>());
    }
    return result;
}

std::expected<double, std::string> number(const nlohmann::json& json, std::string_view key)
{
    const auto value = field(json, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_number()) return std::unexpected(typeError(key, "number", **value));
    return (*value)->get<double>();
}

std::expected<std::string, std::string> text(const nlohmann::json& json, std::string_view key)
{
    const auto value = field(json, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(typeError(key, "string", **value));
    return (*value)->get<std::string>();
}

}  // namespace

double referenceSeconds(SpeakerDate date) noexcept
{
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceEpochUnixSeconds;
}

SpeakerDate dateFromReferenceSeconds(double seconds) noexcept
{
    const std::chrono::duration<double> sinceUnix(seconds + kReferenceEpochUnixSeconds);
    return SpeakerDate(std::chrono::duration_cast<SpeakerDate::duration>(sinceUnix));
}

RawEmbedding::RawEmbedding(UUID segmentId, const std::vector<float>& embedding, SpeakerDate timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp)
{
}

nlohmann::json RawEmbedding::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    json["segmentId"] = segmentId.uuidString();
    json["embedding"] = embedding;
    json["timestamp"] = referenceSeconds(timestamp);
    return json;
}

std::expected<RawEmbedding, std::string> RawEmbedding::fromJson(const nlohmann::json& json)
{
    const auto segmentText = text(json, "segmentId");
    if (!segmentText) return std::unexpected(segmentText.error());
    const auto segmentId = UUID::parse(*segmentText);
    if (!segmentId) return std::unexpected("key 'segmentId': not a UUID");
    auto embedding = floats(json, "embedding");
    if (!embedding) return std::unexpected(embedding.error());
    const auto timestamp = number(json, "timestamp");
    if (!timestamp) return std::unexpected(timestamp.error());
    RawEmbedding raw(*segmentId, {}, dateFromReferenceSeconds(*timestamp));
    raw.embedding = std::move(*embedding);
    return raw;
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<SpeakerDate> createdAt,
                 std::optional<SpeakerDate> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent)
{
    m_id = id ? std::move(*id) : UUID::make().uuidString();
    this->name = name ? std::move(*name) : m_id;
    const SpeakerDate now = std::chrono::system_clock::now();
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding, const UUID& segmentId,
                                  float alpha)
{
    if (!(sumOfSquares(embedding) > energyFloor)) return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, normalized, std::chrono::system_clock::now()));
    if (!currentEmbedding.empty() && currentEmbedding.size() == normalized.size()) {
        std::vector<float> blended(normalized.size());
        for (std::size_t i = 0; i < blended.size(); ++i)
            blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    duration += segmentDuration;
    updatedAt = std::chrono::system_clock::now();
    updateCount += 1;
}

void Speaker::addRawEmbedding(const RawEmbedding& raw)
{
    if (!(sumOfSquares(raw.embedding) > energyFloor)) return;
    if (rawEmbeddings.size() >= historyCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const UUID& segmentId)
{
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding()
{
    if (rawEmbeddings.empty()) return;
    const std::size_t length = rawEmbeddings.front().embedding.size();
    if (length == 0) return;
    std::vector<float> sum(length, 0.0f);
    float count = 0.0f;
    for (const auto& raw : rawEmbeddings) {
        if (raw.embedding.size() != length) continue;
        for (std::size_t i = 0; i < length; ++i) sum[i] += raw.embedding[i];
        count += 1.0f;
    }
    for (float& value : sum) value /= count;
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = std::chrono::system_clock::now();
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName)
{
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (joined.size() > historyCapacity) {
        std::stable_sort(joined.begin(), joined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(historyCapacity), joined.end());
    }
    rawEmbeddings = std::move(joined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = std::chrono::system_clock::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const
{
    return SendableSpeaker::from(*this);
}

nlohmann::json Speaker::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    json["id"] = m_id;
    json["name"] = name;
    json["currentEmbedding"] = currentEmbedding;
    json["duration"] = duration;
    json["createdAt"] = referenceSeconds(createdAt);
    json["updatedAt"] = referenceSeconds(updatedAt);
    json["updateCount"] = updateCount;
    nlohmann::json raws = nlohmann::json::array();
    for (const auto& raw : rawEmbeddings) raws.push_back(raw.toJson());
    json["rawEmbeddings"] = std::move(raws);
    json["isPermanent"] = isPermanent;
    return json;
}

std::expected<Speaker, std::string> Speaker::fromJson(const nlohmann::json& json)
{
    auto id = text(json, "id");
    if (!id) return std::unexpected(id.error());
    auto name = text(json, "name");
    if (!name) return std::unexpected(name.error());
    auto embedding = floats(json, "currentEmbedding");
    if (!embedding) return std::unexpected(embedding.error());
    const auto duration = number(json, "duration");
    if (!duration) return std::unexpected(duration.error());
    const auto createdAt = number(json, "createdAt");
    if (!createdAt) return std::unexpected(createdAt.error());
    const auto updatedAt = number(json, "updatedAt");
    if (!updatedAt) return std::unexpected(updatedAt.error());
    const auto updateCount = field(json, "updateCount");
    if (!updateCount) return std::unexpected(updateCount.error());
    if (!(*updateCount)->is_number_integer()) return std::unexpected(typeError("updateCount", "integer", **updateCount));
    const auto raws = field(json, "rawEmbeddings");
    if (!raws) return std::unexpected(raws.error());
    if (!(*raws)->is_array()) return std::unexpected(typeError("rawEmbeddings", "array", **raws));
    const auto permanent = field(json, "isPermanent");
    if (!permanent) return std::unexpected(permanent.error());
    if (!(*permanent)->is_boolean()) return std::unexpected(typeError("isPermanent", "boolean", **permanent));

    Speaker speaker(std::move(*id), std::move(*name), {}, static_cast<float>(*duration),
                    dateFromReferenceSeconds(*createdAt), dateFromReferenceSeconds(*updatedAt),
                    (*permanent)->get<bool>());
    speaker.currentEmbedding = std::move(*embedding);
    speaker.updateCount = (*updateCount)->get<std::int64_t>();
    for (const auto& element : **raws) {
        auto raw = RawEmbedding::fromJson(element);
        if (!raw) return std::unexpected("rawEmbeddings: " + raw.error());
        speaker.rawEmbeddings.push_back(std::move(*raw));
    }
    return speaker;
}

SendableSpeaker SendableSpeaker::from(const Speaker& speaker)
{
    SendableSpeaker sendable;
    if (const auto number = numericSpeakerId(speaker.id())) {
        sendable.id = *number;
    } else {
        // The process's string hash: stable within one run only. The one value without a
        // positive counterpart goes to the largest.
        const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id()));
        sendable.id = hash == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                       : (hash < 0 ? -hash : hash);
    }
    sendable.name = speaker.name;
    sendable.duration = speaker.duration;
    sendable.mainEmbedding = speaker.currentEmbedding;
    sendable.createdAt = speaker.createdAt;
    sendable.updatedAt = speaker.updatedAt;
    return sendable;
}

std::string SendableSpeaker::label() const
{
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

std::string_view toString(SpeakerInitializationMode mode) noexcept
{
    switch (mode) {
    case SpeakerInitializationMode::reset: return "reset";
    case SpeakerInitializationMode::merge: return "merge";
    case SpeakerInitializationMode::overwrite: return "overwrite";
    case SpeakerInitializationMode::skip: return "skip";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, SpeakerInitializationMode mode)
{
    return os << toString(mode);
}

std::optional<std::int64_t> numericSpeakerId(std::string_view id) noexcept
{
    std::string_view digits = id;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a leading minus but no plus; read the digits with the sign put back.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace vocalbrook
