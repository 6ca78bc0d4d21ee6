#pragma once

#include <Vocalbrook/Shared/MLModel.h>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

// Which output of the Mimi decoder is the audio, and which output carries each state input's next value.
struct PocketTtsMimiKeys {
    std::string audioOutput;
    std::vector<std::pair<std::string, std::string>> stateMapping;  // (input, output), in the canonical order
    std::map<std::string, std::vector<std::int64_t>> stateShapes;  // every input but "latent"

    static const std::array<std::string_view, 24> canonicalStateOrder;

    struct DiscoveryError {
        enum class Kind { unmatchedStateInput, missingAudioOutput };
        Kind kind = Kind::missingAudioOutput;
        std::string name;
        std::vector<std::int64_t> shape;
        std::string description() const;
        friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;
    };

    static std::expected<PocketTtsMimiKeys, DiscoveryError> discover(const MLModel& model);
    static std::expected<PocketTtsMimiKeys, DiscoveryError> discover(const MLModelDescription& description);
};

}  // namespace vocalbrook
