#pragma once

#include <cstdint>
#include <optional>

namespace vocalbrook {

// Consistent speaker-count bounds for the embeddings at hand.
struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;  // set when the bounds coincide
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // An exact count wins over the bounds; both bounds are capped by the embedding count and kept
    // at least 1; a minimum above the maximum is lowered to it with a warning.
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);

    friend bool operator==(const SpeakerCountConstraints&, const SpeakerCountConstraints&) = default;
};

}  // namespace vocalbrook
