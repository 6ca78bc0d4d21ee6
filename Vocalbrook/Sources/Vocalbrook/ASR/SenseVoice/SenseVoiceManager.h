#pragma once

#include "SenseVoiceModels.h"

#include "Vocalbrook/Shared/AppLogger.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

struct SenseVoiceTranscription {
    std::string text;  // without tags
    std::optional<std::string> language;
    std::vector<std::string> tags;  // every tag's inner text, in order
    friend bool operator==(const SenseVoiceTranscription&, const SenseVoiceTranscription&) = default;
};

// Greedy CTC decoding of the SenseVoice-small encoder, with the language and the other tags the
// model writes as "<|…|>". One call at a time; audio longer than one encoder window is decoded
// window by window.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                      std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

    static std::expected<std::unique_ptr<SenseVoiceManager>, SenseVoiceLoadError>
    load(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler = {},
         std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});

    std::expected<std::string, ASRError> transcribe(const std::filesystem::path& audioFile, std::stop_token stopToken = {});
    std::expected<std::string, ASRError> transcribe(std::span<const float> audio, std::stop_token stopToken = {});
    std::expected<SenseVoiceTranscription, ASRError> transcribeDetailed(std::span<const float> audio,
                                                                        std::stop_token stopToken = {});

    // The tags of a raw text, the text without them (spaces and tabs trimmed) and its language.
    static SenseVoiceTranscription splitTags(const std::string& rawText);
    // Greedy CTC: ids that are not the blank and differ from the id just before.
    static std::vector<int> collapse(const std::vector<int>& ids);

private:
    struct EncoderOutput {
        MLMultiArray::Pointer logits;
        std::int64_t validPositions = 0;
    };
    std::expected<MLMultiArray::Pointer, ASRError> runPreprocessor(std::span<const float> audio) const;
    std::expected<EncoderOutput, ASRError> runEncoder(const MLMultiArray& features) const;
    std::expected<std::string, ASRError> decodeRaw(const MLMultiArray& logits, std::int64_t validPositions) const;

    const SenseVoiceModels m_models;
    const std::int32_t m_language;
    const std::int32_t m_textNorm;
    const AppLogger m_logger{"SenseVoiceManager"};
    std::mutex m_lock;
};

}  // namespace vocalbrook
