#pragma once

#include "Meetings/Database/TranscriptSourceTrack.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user's choice of how many people take part: automatic, or exactly this many in total.
struct SpeakerCountConstraint {
    std::optional<int> exactly {};  // absent: the engine decides

    static SpeakerCountConstraint automatic() { return {}; }
    static SpeakerCountConstraint exactTotal(int count) { return {count}; }
    bool isAutomatic() const noexcept { return !exactly.has_value(); }
    friend bool operator==(const SpeakerCountConstraint&, const SpeakerCountConstraint&) = default;
};

std::ostream& operator<<(std::ostream& os, const SpeakerCountConstraint& constraint);  // automatic, exactTotal(3)

// Why a stored diarization value could not be read; `description` is the decoder's sentence.
struct DiarizationDecodingError {
    enum class Kind { typeMismatch, keyNotFound, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::string description;
    std::string userMessage() const { return description; }
    friend bool operator==(const DiarizationDecodingError&, const DiarizationDecodingError&) = default;
};

// {"automatic":{}} or {"exactTotal":{"_0":3}}.
nlohmann::json encodeSpeakerCount(const SpeakerCountConstraint& constraint);
std::expected<SpeakerCountConstraint, DiarizationDecodingError> decodeSpeakerCount(const nlohmann::json& document);

// The embedding of one analysis window of one speaker.
struct DiarizationChunkEmbedding {
    std::string speaker;
    TranscriptSourceTrack sourceTrack = TranscriptSourceTrack::single;
    double start = 0.0;  // seconds
    double end = 0.0;
    std::vector<float> embedding256;
    friend bool operator==(const DiarizationChunkEmbedding&, const DiarizationChunkEmbedding&) = default;
};

nlohmann::json encodeChunkEmbedding(const DiarizationChunkEmbedding& chunk);
std::expected<DiarizationChunkEmbedding, DiarizationDecodingError> decodeChunkEmbedding(const nlohmann::json& document);

// The application's diarization result. Keys of the maps are spelled like Segment::speaker.
struct DiarizationResult {
    struct Segment {
        double start = 0.0;  // seconds from the beginning of the analysed audio
        double end = 0.0;
        std::string speaker;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    std::vector<Segment> segments;
    std::map<std::string, double> speakingTimes;  // seconds per speaker key
    std::map<std::string, std::string> autoNames;  // only speakers that already have a name
    std::optional<std::map<std::string, std::vector<float>>> embeddings;  // absent: the run made none
    std::vector<DiarizationChunkEmbedding> chunkEmbeddings;
    SpeakerCountConstraint requestedSpeakerCount {};

    std::size_t speakerCount() const noexcept { return speakingTimes.size(); }
    friend bool operator==(const DiarizationResult&, const DiarizationResult&) = default;
};

// The errors of the diarization service, each with its sentence.
struct DiarizationError {
    enum class Kind { invalidSpeakerCount, speakerCountMismatch, notAvailable, notPrepared, exactCountUnsupported, cancelled };
    Kind kind = Kind::notAvailable;
    int count = 0;  // invalidSpeakerCount: the count given; speakerCountMismatch: the expected count
    int actual = 0;  // speakerCountMismatch: the count found

    static DiarizationError invalidSpeakerCount(int count) { return {Kind::invalidSpeakerCount, count, 0}; }
    static DiarizationError speakerCountMismatch(int expected, int actual)
    {
        return {Kind::speakerCountMismatch, expected, actual};
    }
    static DiarizationError of(Kind kind) { return {kind, 0, 0}; }

    std::string userMessage() const;
    friend bool operator==(const DiarizationError&, const DiarizationError&) = default;
};

std::string_view toString(DiarizationError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, DiarizationError::Kind kind);
