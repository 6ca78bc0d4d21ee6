#pragma once

#include "CanaryModels.h"

#include "Vocalbrook/ASR/Shared/TokenStitching.h"
#include "Vocalbrook/Shared/AppLogger.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

// Canary-1B-v2: greedy decoding from a prompt over 15-second windows that overlap by 3 s, the
// windows' tokens joined at their longest common run. One call at a time.
class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    static std::expected<std::unique_ptr<CanaryManager>, CanaryLoadError>
    load(CanaryPrecision precision, ProgressHandler progressHandler = {},
         std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});

    std::expected<std::string, ASRError> transcribe(const std::filesystem::path& audioFile, std::stop_token stopToken = {});
    std::expected<std::string, ASRError> transcribe(std::span<const float> audio, std::stop_token stopToken = {});

    static std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                       const std::vector<std::int32_t>& suffix, std::size_t windowTokens,
                                                       std::size_t minMatch)
    {
        return vocalbrook::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
    }
    // Flat index of the largest element, the first of equal maxima; NaN never wins.
    static std::int64_t argmax(const MLMultiArray& array);
    // Pieces joined, "▁" as spaces, control tokens "<|…|>" removed, spaces and tabs trimmed.
    static std::string detokenize(const std::vector<std::int32_t>& ids, const Tokenizer& tokenizer);

    // Where the windows of `samples` start.
    static std::vector<std::size_t> windowStarts(std::size_t samples);

private:
    std::expected<std::vector<std::int32_t>, ASRError> transcribeWindow(std::span<const float> audio,
                                                                        const std::stop_token& stopToken) const;

    const CanaryModels m_models;
    const std::vector<std::int32_t> m_prompt;
    const AppLogger m_logger{"CanaryManager"};
    std::mutex m_lock;
};

}  // namespace vocalbrook
