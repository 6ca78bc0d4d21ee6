#pragma once

#include "CohereAsrConfig.h"
#include "CohereMelSpectrogram.h"

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Shared/TokenStitching.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vocalbrook {

// A recognition call's failure: the engine's own, or the model runtime's as it came.
using CohereError = std::variant<CohereAsrError, MLModelError>;
std::string describe(const CohereError& error);

// A load's failure: besides those, a missing or uncompilable encoder and an unreadable or
// malformed vocabulary file as the layers below report them.
using CohereLoadError = std::variant<CohereAsrError, ASRError, DownloadError, MLModelError>;
std::string describe(const CohereLoadError& error);

// The Cohere-transcribe batch recogniser: a fixed 35-second log-mel block per window, the encoder
// once per window, then the decoder token by token with key and value caches that the loop owns
// and hands in at every step. Longer audio goes in 35-second windows 30 s apart whose token
// streams are joined at their longest common run. The pipeline holds no models; every call gets
// them. One call at a time.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };
    static std::string_view compiledFileName(DecoderVariant variant) noexcept;
    // v2 takes a [1, 1, 1, 108] self-attention mask, v1 one of step + 1 positions.
    static bool usesStaticSelfMask(DecoderVariant variant) noexcept;

    struct LoadedModels {
        std::shared_ptr<MLModel> encoder;
        std::shared_ptr<MLModel> decoder;
        std::map<int, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<std::int32_t> tokenIds;
        double encoderSeconds = 0.0;
        double decoderSeconds = 0.0;
        double totalSeconds = 0.0;
    };

    struct Window {
        std::size_t start = 0;
        std::size_t end = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };

    static constexpr int fixedMelFrames = 3500;
    static constexpr int encoderFramesPerBlock = 438;
    static constexpr std::size_t hopSamples = 480'000;
    static constexpr std::size_t overlapSamples = 80'000;
    static constexpr float blockedAttention = -10000.0f;
    static constexpr float bannedScore = -1e9f;

    // The extractor must give the encoder's 128 bands at least (invalidInput otherwise).
    static std::expected<std::unique_ptr<CoherePipeline>, CohereAsrError>
    create(std::shared_ptr<const CohereMelSpectrogram> mel);

    // One window: audio past 35 s is cut off by the fixed feature block. `maxNewTokens` below 0
    // is invalidInput.
    std::expected<TranscriptionResult, CohereError> transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               CohereAsrConfig::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram,
                                                               std::stop_token stopToken = {});
    // Any length, window by window; the first failing window ends the call.
    std::expected<TranscriptionResult, CohereError> transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                                                   CohereAsrConfig::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram,
                                                                   std::stop_token stopToken = {});

    // The encoder, the variant's decoder (which must carry "k_cache_0") and "vocab.json", from
    // three folders that may be one. A model folder may also be a package, compiled on the spot.
    static std::expected<LoadedModels, CohereLoadError> loadModels(const std::filesystem::path& encoderDir,
                                                                   const std::filesystem::path& decoderDir,
                                                                   const std::filesystem::path& vocabDir,
                                                                   DecoderVariant decoderVariant,
                                                                   MLComputeUnits computeUnits);
    // An object of strings keyed by signed decimal ids (later keys win, others skipped); anything
    // else is modelNotFound "Invalid vocab.json format".
    static std::expected<std::map<int, std::string>, CohereLoadError> loadVocabulary(const std::filesystem::path& vocabDir);

    // The windows transcribeLong decodes for `samples` samples.
    static std::vector<Window> windows(std::size_t samples);
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
    static std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                       const std::vector<std::int32_t>& suffix, std::size_t windowTokens,
                                                       std::size_t minMatch)
    {
        return vocalbrook::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
    }

    // The greedy loop over one window's encoder output; returns the generated ids.
    static std::expected<std::vector<std::int32_t>, CohereError>
    decodeCacheExternal(const MLMultiArray::Pointer& encoderHidden, int encoderValidFrames,
                        CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                        const MLModel& decoder, bool useStaticSelfMask, const std::stop_token& stopToken = {});
    // The element type of the caches and masks: the decoder's declared type of "k_cache_0", else float16.
    static MLMultiArrayDataType cacheDataType(const MLModel& decoder);
    static std::expected<MLMultiArray::Pointer, MLModelError>
    buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid, MLMultiArrayDataType dataType);
    static std::expected<MLMultiArray::Pointer, MLModelError> buildSelfAttentionMask(int step, bool useStatic,
                                                                                     MLMultiArrayDataType dataType);
    static void zeroFill(MLMultiArray& array) noexcept;
    static std::vector<float> copyLogitsFloat32(const MLMultiArray& array);
    static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int32_t> history, float penalty);
    static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int32_t> history, int n);

    static std::string convertTokensToText(std::span<const std::int32_t> ids, const std::map<int, std::string>& vocabulary);
    static std::optional<std::uint8_t> parseByteFallback(std::string_view token);

private:
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    struct Encoded {
        MLMultiArray::Pointer hidden;
        int validFrames = 0;
    };
    std::expected<Encoded, CohereError> runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                                                   const MLModel& encoder) const;
    // Mel, encoder and decoding loop of one window, the two model times added to the sums.
    std::expected<std::vector<std::int32_t>, CohereError>
    decodeWindow(std::span<const float> audio, const LoadedModels& models, CohereAsrConfig::Language language,
                 int maxNewTokens, float repetitionPenalty, int noRepeatNgram, const std::stop_token& stopToken,
                 double& encoderSeconds, double& decoderSeconds) const;

    const std::shared_ptr<const CohereMelSpectrogram> m_mel;
    std::mutex m_lock;
};

std::string_view toString(CoherePipeline::DecoderVariant variant) noexcept;  // "v2", "v1"
std::ostream& operator<<(std::ostream& os, CoherePipeline::DecoderVariant variant);

}  // namespace vocalbrook
