#pragma once

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsFailure.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vocalbrook {

namespace PocketTtsSynthesizer {

// The decoder's state tensors of one generation.
struct MimiState {
    std::map<std::string, MLMultiArray::Pointer> tensors;
};

// Zero tensors of the declared shapes, filled from constants_bin/mimi_init_state/<name>.bin where
// a file of exactly the right size is there.
std::expected<MimiState, PocketTtsFailure> loadMimiInitialState(const std::filesystem::path& languageRoot,
                                                                const PocketTtsMimiKeys& mimiKeys);

// One frame: 32 latent values in, 1,920 samples out; the state advances in place.
std::expected<std::vector<float>, PocketTtsFailure> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                                   const MLModel& model, const PocketTtsMimiKeys& mimiKeys);

// The first `count` values of a tensor as floats; fails when it holds fewer.
std::expected<std::vector<float>, PocketTtsFailure> readFloatArray(const MLMultiArray& array, std::int64_t count,
                                                                   std::string_view what);

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
