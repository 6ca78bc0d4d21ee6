#pragma once

#include "Vocalbrook/ASR/Parakeet/Streaming/Tokenizer.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioMelSpectrogram.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/ModelVariantTypes.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocalbrook {

// Window geometry and decoder sizes of a Parakeet Unified model. Frames are encoder frames.
struct UnifiedConfig {
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;

    std::string contextSuffix() const;  // "70_13_13"
    std::int64_t windowSamples() const noexcept { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    std::int64_t chunkSamples() const noexcept { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const noexcept { return rightFrames * frameSamples; }
    std::int64_t latencyMs() const noexcept { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }

    // The presets: chunk and look-ahead frames 13/13, 7/7, 7/1 (not 4/4) and 2/2.
    static UnifiedConfig preset2080ms() { return withFrames(13, 13); }
    static UnifiedConfig preset1120ms() { return withFrames(7, 7); }
    static UnifiedConfig preset640ms() { return withFrames(7, 1); }
    static UnifiedConfig preset320ms() { return withFrames(2, 2); }
    static UnifiedConfig withFrames(std::int64_t chunk, std::int64_t right)
    {
        UnifiedConfig config;
        config.chunkFrames = chunk;
        config.rightFrames = right;
        return config;
    }

    friend bool operator==(const UnifiedConfig&, const UnifiedConfig&) = default;
};

std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept;  // "int8", "fp16"
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view rawValue) noexcept;

// The offline recogniser's windows: about 15 s, overlapping by about 2 s, on frame boundaries.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const noexcept;  // 239,360 with the presets
    std::int64_t overlapSamples() const noexcept;  // 32,000
    std::int64_t strideSamples() const noexcept;  // 207,360
    // A tail that lies wholly inside the previous window's overlap gets no window of its own.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

// Log-mel features of one zero-padded window, normalised per band over its valid frames.
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 0;
    std::int64_t totalFrames = 0;

    static UnifiedMelExtractor make(std::int64_t melFeatures, std::int64_t windowSamples);

    struct Features {
        MLMultiArray::Pointer mel;  // float32 [1, nMels, totalFrames]
        MLMultiArray::Pointer length;  // int32 [1]: the valid frames
    };
    std::expected<Features, MLModelError> features(std::span<const float> window, std::int64_t validCount) const;
};

// Feature providers whose lookup goes by a name's length and first letter only, as the
// models' input sets allow.
class UnifiedEncoderFeatureProvider final : public MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(MLFeatureValue mel, MLFeatureValue melLength) : m_mel(std::move(mel)), m_melLength(std::move(melLength)) {}
    std::set<std::string> featureNames() const override { return {"mel", "mel_length"}; }
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

private:
    MLFeatureValue m_mel;
    MLFeatureValue m_melLength;
};

class UnifiedDecoderFeatureProvider final : public MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(MLFeatureValue hIn, MLFeatureValue cIn, MLFeatureValue targets, MLFeatureValue targetLength)
        : m_hIn(std::move(hIn)), m_cIn(std::move(cIn)), m_targets(std::move(targets)), m_targetLength(std::move(targetLength))
    {
    }
    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

private:
    MLFeatureValue m_hIn;
    MLFeatureValue m_cIn;
    MLFeatureValue m_targets;
    MLFeatureValue m_targetLength;
};

class UnifiedJointDecisionFeatureProvider final : public MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(MLFeatureValue encoderStep, MLFeatureValue decoderStep)
        : m_encoderStep(std::move(encoderStep)), m_decoderStep(std::move(decoderStep))
    {
    }
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

private:
    MLFeatureValue m_encoderStep;
    MLFeatureValue m_decoderStep;
};

// Greedy RNN-T decoding with the prediction network's state carried between calls.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0.0f;
        friend bool operator==(const Emission&, const Emission&) = default;
    };

    static std::expected<UnifiedRnntDecoder, StreamingAsrError> make(std::shared_ptr<MLModel> decoderModel,
                                                                     std::shared_ptr<MLModel> jointDecisionModel,
                                                                     UnifiedConfig config);
    std::expected<void, StreamingAsrError> reset();
    // Frames [from, to) of a [1, D, T] output; an emission's frame is globalFrameOffset plus its
    // index into `encoded`. A failure leaves the carried state as it was.
    std::expected<std::vector<Emission>, StreamingAsrError> decode(const MLMultiArray& encoded, std::int64_t from,
                                                                   std::int64_t to, std::int64_t globalFrameOffset);
    std::int32_t lastToken() const noexcept { return m_lastToken; }

private:
    UnifiedRnntDecoder(std::shared_ptr<MLModel> decoderModel, std::shared_ptr<MLModel> jointDecisionModel,
                       UnifiedConfig config);
    struct DecoderStep {
        MLMultiArray::Pointer output, h, c;
    };
    std::expected<DecoderStep, StreamingAsrError> runDecoder(std::int32_t token, const MLMultiArray::Pointer& h,
                                                             const MLMultiArray::Pointer& c) const;

    std::shared_ptr<MLModel> m_decoderModel;
    std::shared_ptr<MLModel> m_jointDecisionModel;
    UnifiedConfig m_config;
    MLMultiArray::Pointer m_hState;
    MLMultiArray::Pointer m_cState;
    std::int32_t m_lastToken = 0;
};

// Plans the streaming recogniser's windows: left context, chunk, look-ahead.
struct UnifiedStreamingWindower {
    struct Plan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;  // exclusive
        std::int64_t startFrame = 0;
        std::int64_t withheldFrames = 0;  // look-ahead at the end that must not be decoded yet
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

// The loaded parts of a Unified model set.
struct UnifiedModelSet {
    std::shared_ptr<MLModel> encoder;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> jointDecision;
    Tokenizer tokenizer;
    std::optional<UnifiedRnntDecoder> rnntDecoder;
    UnifiedMelExtractor melExtractor;
};

struct UnifiedLoadPlan {
    std::string encoderFile;
    std::optional<std::string> downloadVariant;
    std::int64_t melWindowSamples = 0;
    std::string loadingMessage;  // followed by the folder and "..."
    std::string loadedMessage;
};

std::expected<UnifiedModelSet, StreamingAsrError> loadUnifiedModelSet(const std::filesystem::path& folder,
                                                                      const UnifiedLoadPlan& plan,
                                                                      UnifiedEncoderPrecision precision,
                                                                      const MLModelConfiguration& configuration,
                                                                      const UnifiedConfig& config,
                                                                      const AppLogger& logger);

// Downloads the set below `to` (default: the package's models directory) when files are missing,
// then runs `load` on the repository folder with the hub's recovery.
std::expected<void, StreamingAsrError> downloadUnifiedModelSet(
    const std::optional<std::filesystem::path>& to, const UnifiedLoadPlan& plan, ProgressHandler progressHandler,
    const std::function<std::expected<void, StreamingAsrError>(const std::filesystem::path&)>& load);

// The table of ids to pieces as the chunk merges take it.
std::unordered_map<int, std::string> mergeVocabulary(const Tokenizer& tokenizer);

}  // namespace vocalbrook
