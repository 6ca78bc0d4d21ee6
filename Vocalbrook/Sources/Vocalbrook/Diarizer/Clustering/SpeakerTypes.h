#pragma once

#include <Vocalbrook/Shared/UUID.h>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

using SpeakerDate = std::chrono::system_clock::time_point;

// JSON dates: seconds, with fraction, since 2001-01-01 00:00:00 UTC.
double referenceSeconds(SpeakerDate date) noexcept;
SpeakerDate dateFromReferenceSeconds(double seconds) noexcept;

// One stored segment embedding, kept at unit length.
struct RawEmbedding {
    UUID segmentId;
    std::vector<float> embedding;
    SpeakerDate timestamp;

    RawEmbedding(UUID segmentId, const std::vector<float>& embedding, SpeakerDate timestamp);

    nlohmann::json toJson() const;
    // Every key required; the embedding is taken as written.
    static std::expected<RawEmbedding, std::string> fromJson(const nlohmann::json& json);
};

struct SendableSpeaker;

// One voice of the speaker database: a main embedding recomputed from a bounded history of segment
// embeddings. Equal, and hashed, by id alone.
class Speaker {
public:
    static constexpr std::size_t historyCapacity = 50;
    static constexpr float energyFloor = 0.01f;  // sum of squares at or below: ignored

    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration, std::optional<SpeakerDate> createdAt = std::nullopt,
            std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const noexcept { return m_id; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0.0f;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Adds the segment to the history and blends the recomputed mean with it (alpha: weight of the old).
    void updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding, const UUID& segmentId,
                             float alpha);
    void addRawEmbedding(const RawEmbedding& raw);
    std::optional<RawEmbedding> removeRawEmbedding(const UUID& segmentId);
    void recalculateMainEmbedding();
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    SendableSpeaker toSendable() const;

    nlohmann::json toJson() const;
    static std::expected<Speaker, std::string> fromJson(const nlohmann::json& json);

    friend bool operator==(const Speaker& a, const Speaker& b) noexcept { return a.m_id == b.m_id; }

private:
    std::string m_id;
};

// A plain snapshot of a speaker with an integer id. Equal when id and name are; hashed by id.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0.0f;
    std::vector<float> mainEmbedding;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;

    static SendableSpeaker from(const Speaker& speaker);
    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;

    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) noexcept
    {
        return a.id == b.id && a.name == b.name;
    }
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };
std::string_view toString(SpeakerInitializationMode mode) noexcept;
std::ostream& operator<<(std::ostream& os, SpeakerInitializationMode mode);

// A whole decimal integer with an optional sign that fits 64 bits, as speaker ids are numbered.
std::optional<std::int64_t> numericSpeakerId(std::string_view id) noexcept;

}  // namespace vocalbrook

template <>
struct std::hash<vocalbrook::Speaker> {
    std::size_t operator()(const vocalbrook::Speaker& speaker) const noexcept
    {
        return std::hash<std::string>{}(speaker.id());
    }
};

template <>
struct std::hash<vocalbrook::SendableSpeaker> {
    std::size_t operator()(const vocalbrook::SendableSpeaker& speaker) const noexcept
    {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
