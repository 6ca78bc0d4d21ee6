#pragma once

#include "PocketTtsModelStore.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

namespace vocalbrook {

// Generation through the stateful model: its "prefill" and "generate" functions share one state
// holding every layer's key and value cache ("k_cache<i>", "v_cache<i>", 512 × 1,024 half
// floats each). The engine keeps the cache position and copies whole caches out and back in, so
// a voice is conditioned once and restored before every chunk. Calls are serialised.
class PocketTtsStateEngine {
public:
    using StateError = PocketTtsStateError;
    static constexpr std::int64_t bufferElements = 512 * 1024;

    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0.0f;
        friend bool operator==(const Fp16Snapshot&, const Fp16Snapshot&) = default;
    };

    static std::expected<std::unique_ptr<PocketTtsStateEngine>, PocketTtsFailure> make(PocketTtsStateModels models, std::int64_t layers);

    std::expected<void, PocketTtsFailure> prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    struct Frame {
        std::vector<float> latent;
        float eosLogit = 0.0f;
    };
    std::expected<Frame, PocketTtsFailure> generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);
    std::expected<void, PocketTtsFailure> resetToZero();
    std::expected<void, PocketTtsFailure> reset(const Fp16Snapshot& snapshot);
    std::expected<Fp16Snapshot, PocketTtsFailure> captureSnapshot();
    float position() const;

    static std::expected<Fp16Snapshot, PocketTtsFailure> fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);

private:
    PocketTtsStateEngine(PocketTtsStateModels models, std::shared_ptr<MLState> state, std::int64_t layers);
    std::expected<std::int64_t, PocketTtsFailure> currentPosition() const;
    std::expected<void, PocketTtsFailure> writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
    std::expected<std::vector<std::uint16_t>, PocketTtsFailure> readStateBuffer(const std::string& name);

    PocketTtsStateModels m_models;
    std::shared_ptr<MLState> m_state;
    std::int64_t m_layers = 0;
    float m_position = 0.0f;
    mutable std::mutex m_lock;
};

}  // namespace vocalbrook
