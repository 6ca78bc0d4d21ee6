#pragma once

#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/MLModelError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedStage.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vocalbrook {

// How the synthesizer reaches the model store's loaded models. It asks right before each stage,
// so an implementation may take the store's lock inside each call.
class DozuraZedModelAccess {
public:
    virtual ~DozuraZedModelAccess() = default;
    // The stage's loaded model, or null when the store has none.
    virtual std::shared_ptr<const MLModel> stageModel(DozuraZedStage stage) const = 0;
    // The one-graph export, when the store loaded it in place of the seven stages; else null.
    virtual std::shared_ptr<const MLModel> singleGraphModel() const = 0;
};

// The plain form: a map of the loaded stages, and the one-graph export if any.
struct DozuraZedModelMap final : DozuraZedModelAccess {
    std::map<DozuraZedStage, std::shared_ptr<const MLModel>> stages;
    std::shared_ptr<const MLModel> singleGraph;

    std::shared_ptr<const MLModel> stageModel(DozuraZedStage stage) const override;
    std::shared_ptr<const MLModel> singleGraphModel() const override { return singleGraph; }
};

// The engine's error, or the model layer's own when an array cannot be made.
using DozuraZedSynthesisError = std::variant<DozuraZedError, MLModelError>;
std::string userMessage(const DozuraZedSynthesisError& error);

namespace DozuraZedSynthesizer {

// Token ids (opened and closed by 0, at most 512) and the two halves of a voice-pack row
// (128 values each) to 24 kHz mono samples: the seven stages one after another, or the one-graph
// export in one prediction when the store holds it. A stop request ends it with
// DozuraZedError::cancelled at the checks between stages.
std::expected<DozuraZedSynthesisResult, DozuraZedSynthesisError>
synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS, std::span<const float> styleTimbre,
           float speed, const DozuraZedModelAccess& models, std::stop_token stop = {});

// Raw durations to frame counts: nearest integer, halves away from zero, held within 1 … 2,000;
// any NaN or infinity fails with nonFiniteModelOutput("postAlbert", "duration").
std::expected<std::vector<std::int32_t>, DozuraZedError> predictedDurations(std::span<const float> raw);

}  // namespace DozuraZedSynthesizer

}  // namespace vocalbrook
