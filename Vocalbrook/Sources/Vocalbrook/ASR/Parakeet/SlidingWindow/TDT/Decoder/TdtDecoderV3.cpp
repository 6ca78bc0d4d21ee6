#include "TdtDecoderV3.h"

#include "Vocalbrook/Shared/ASRConstants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vocalbrook {

namespace {

constexpr std::string_view kTdtDecoderV3Boundary = "\u2581";

std::string withoutBoundary(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(kTdtDecoderV3Boundary)) {
            at += kTdtDecoderV3Boundary.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

float clampProbability(float p)
{
    if (!std::isfinite(p)) return 0.0f;
    return std::clamp(p, 0.0f, 1.0f);
}

const std::set<int>& defaultPunctuation()
{
    static const std::set<int> ids(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    return ids;
}

}  // namespace

const std::set<int>& TdtDecoderV3::englishBlocklistIds()
{
    static const std::set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                   5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                   4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                   547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

void TdtDecoderV3::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language,
                                       const std::unordered_map<int, std::string>* vocabulary, int blankId)
{
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    const auto piece = vocabulary->find(label);
    if (piece == vocabulary->end()) return;
    const std::string text = withoutBoundary(piece->second);
    const Script script = scriptOf(*language);
    if (text.empty() || isWritten(text, script)) return;
    if (const auto pick = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, script)) {
        label = pick->tokenId;
        score = clampProbability(pick->probability);
    }
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                         const std::optional<std::vector<float>>& topKLogits,
                                         const std::unordered_map<int, std::string>* vocabulary, int blankId)
{
    if (!topKIds || !topKLogits || !vocabulary) return;
    if (label == blankId || !englishBlocklistIds().contains(label)) return;
    const std::size_t candidates = std::min(topKIds->size(), topKLogits->size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates; ++i) {
        const int id = (*topKIds)[i];
        if (id == blankId || englishBlocklistIds().contains(id)) continue;
        const auto piece = vocabulary->find(id);
        if (piece == vocabulary->end()) continue;
        const std::string text = withoutBoundary(piece->second);
        if (!text.empty() && !isWritten(text, Script::latin)) continue;
        if (!best || (*topKLogits)[i] > (*topKLogits)[*best]) best = i;
    }
    if (!best) return;
    const float m = *std::max_element(topKLogits->begin(), topKLogits->end());
    double sum = 0.0;
    for (float logit : *topKLogits) sum += std::exp(static_cast<double>(logit - m));
    label = (*topKIds)[*best];
    score = sum > 0.0 ? static_cast<float>(std::exp(static_cast<double>((*topKLogits)[*best] - m)) / sum) : 0.0f;
}

std::expected<TdtHypothesis, ASRError> TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& request,
                                                                       TdtDecoderState& decoderState) const
{
    const TdtConfig& tdt = m_config.tdtConfig;
    const int blankId = tdt.blankId;
    if (request.encoderSequenceLength < 2) return TdtHypothesis::from(decoderState);
    if (!request.decoderModel || !request.jointModel) return std::unexpected(ASRError::notInitialized());
    auto framesMade
        = EncoderFrameView::make(request.encoderOutput, request.encoderSequenceLength, m_config.encoderHiddenSize);
    if (!framesMade) return std::unexpected(framesMade.error());
    const EncoderFrameView& frames = *framesMade;

    TdtHypothesis hypothesis = TdtHypothesis::from(decoderState);
    hypothesis.lastToken = decoderState.lastToken;

    int t = 0;
    if (request.initialTimeIndexOverride) {
        t = *request.initialTimeIndexOverride;
    } else if (!decoderState.timeJump) {
        t = request.contextFrameAdjustment;
    } else if (*decoderState.timeJump == 0 && request.contextFrameAdjustment == 0) {
        // A window that carries exactly no jump starts past the overlap it shares with the previous one.
        t = 25;
    } else {
        t = std::max(0, *decoderState.timeJump + request.contextFrameAdjustment);
    }
    const int L = std::min(request.actualAudioFrames, request.encoderSequenceLength);
    if (t >= L) return TdtHypothesis::from(decoderState);
    int s = std::min(L - 1, t);

    // Nothing is made per step: the workspace binds the models once, the joint reads the encoder
    // frames where they lie (or from rows the workspace keeps) and the prediction output as it
    // comes, and every output goes into an array made once.
    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    for (const auto* made : {&targets, &targetLength}) {
        if (!*made) return std::unexpected(ASRError::modelFailed(made->error().userMessage()));
    }
    static_cast<std::int32_t*>((*targetLength)->dataPointer())[0] = 1;
    TdtDecodeWorkspace ownWorkspace;
    TdtDecodeWorkspace& workspace = request.workspace ? *request.workspace : ownWorkspace;
    JointFrames& jointFrames = workspace.frames;
    if (auto reset = jointFrames.reset(frames); !reset) return std::unexpected(reset.error());
    auto boundJoint = workspace.joint(*request.jointModel, request.language.has_value());
    if (!boundJoint) return std::unexpected(boundJoint.error());
    auto boundPredictor = workspace.predictor(*request.decoderModel);
    if (!boundPredictor) return std::unexpected(boundPredictor.error());
    MLMultiArray::Pointer decoderStep;  // for a prediction output the joint cannot read as it is
    MLMultiArray::Pointer preparedFrom;
    MLMultiArray::Pointer jointDecoderStep;
    TdtJointDecision step;  // the latest joint decision

    // The prediction network reads and writes the hypothesis's state arrays in place.
    TdtDecoderState& working = *hypothesis.decState;
    std::array<MLMultiArray::Pointer, 4> predictorInputs{*targets, *targetLength, nullptr, nullptr};
    std::array<MLMultiArray::Pointer, 3> predictorBackings;
    std::array<MLMultiArray::Pointer, 3> predictorOutputs;
    const auto runPredictor = [&](int token) -> std::expected<MLMultiArray::Pointer, ASRError> {
        static_cast<std::int32_t*>((*targets)->dataPointer())[0] = token;
        if (predictorInputs[2] != working.hiddenState || predictorInputs[3] != working.cellState) {
            predictorInputs[2] = predictorBackings[1] = working.hiddenState;
            predictorInputs[3] = predictorBackings[2] = working.cellState;
        }
        auto projectionBacking = workspace.freeProjection(*request.decoderModel);
        if (!projectionBacking) return std::unexpected(projectionBacking.error());
        predictorBackings[0] = std::move(*projectionBacking);
        auto ran = (*boundPredictor)->run(predictorInputs, predictorOutputs, predictorBackings);
        predictorBackings[0] = nullptr;  // held only by the output, so that the pool sees it taken
        if (!ran) return std::unexpected(ASRError::modelFailed(ran.error().userMessage()));
        if (predictorOutputs[1]) working.hiddenState = predictorOutputs[1];
        if (predictorOutputs[2]) working.cellState = predictorOutputs[2];
        MLMultiArray::Pointer projection = std::move(predictorOutputs[0]);
        if (!projection) return std::unexpected(ASRError::processingFailed("Invalid decoder output"));
        return projection;
    };
    const auto cancelled = [&request] { return request.stopToken.stop_requested(); };

    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        working.hiddenState->resetData(0.0);
        working.cellState->resetData(0.0);
        auto primed = runPredictor(blankId);
        if (!primed) return std::unexpected(primed.error());
        decoderState.predictorOutput = *primed;
        working.predictorOutput = nullptr;
    }

    const auto prepareDecoderStep = [&]() -> std::expected<void, ASRError> {
        MLMultiArray::Pointer projection = decoderState.predictorOutput;
        if (!projection) {
            auto fresh = runPredictor(hypothesis.lastToken.value_or(blankId));
            if (!fresh) return std::unexpected(fresh.error());
            projection = *fresh;
        }
        if (TdtModelInference::isPreparedDecoderStep(*projection)) {
            jointDecoderStep = std::move(projection);
            return {};
        }
        if (projection == preparedFrom) return {};
        if (!decoderStep) {
            auto made = MLMultiArray::make({1, TdtDecoderState::hiddenSize, 1}, MLMultiArrayDataType::float32);
            if (!made) return std::unexpected(ASRError::modelFailed(made.error().userMessage()));
            decoderStep = std::move(*made);
        }
        auto prepared = TdtModelInference::normalizeDecoderProjection(*projection, decoderStep);
        if (!prepared) return std::unexpected(prepared.error());
        preparedFrom = std::move(projection);
        jointDecoderStep = decoderStep;
        return {};
    };
    const auto joint = [&](int frame) -> std::expected<void, ASRError> {
        auto encoderStep = jointFrames.frame(frame);
        if (!encoderStep) return std::unexpected(encoderStep.error());
        if (auto ran = (*boundJoint)->run(*encoderStep, jointDecoderStep, step); !ran) return std::unexpected(ran.error());
        step.probability = clampProbability(step.probability);
        return {};
    };
    // Whether a token's piece is already written in the hint's script is asked at nearly every
    // step and never changes: each token is looked up once per vocabulary and script.
    std::vector<signed char>* scriptMarks = nullptr;
    if (request.language && request.vocabulary) {
        scriptMarks = &workspace.scriptMarks(request.vocabulary, scriptOf(*request.language),
                                             static_cast<std::size_t>(std::max(blankId, 0)));
    }
    const auto keepsItsScript = [&](int token) {
        if (!scriptMarks || token < 0 || static_cast<std::size_t>(token) >= scriptMarks->size()) return false;
        signed char& mark = (*scriptMarks)[static_cast<std::size_t>(token)];
        if (mark < 0) {
            const auto piece = request.vocabulary->find(token);
            const std::string text = piece == request.vocabulary->end() ? std::string() : withoutBoundary(piece->second);
            // A piece missing or empty is left alone too.
            mark = (piece == request.vocabulary->end() || text.empty() || isWritten(text, scriptOf(*request.language))) ? 1 : 0;
        }
        return mark == 1;
    };
    const auto correct = [&](TdtJointDecision& decision) {
        if (decision.token != blankId && !keepsItsScript(decision.token)) {
            tokenLanguageFilter(decision.token, decision.probability, decision.topKIds, decision.topKLogits,
                                request.language, request.vocabulary, blankId);
        }
        if (request.language == Language::french) {
            applyEnglishBlocklist(decision.token, decision.probability, decision.topKIds, decision.topKLogits,
                                  request.vocabulary, blankId);
        }
    };
    const auto record = [&](int label, float p, int globalFrame, int duration) {
        if (!request.emitTokensAfterGlobalFrame || globalFrame >= *request.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(label);
            hypothesis.score += p;
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(p);
            hypothesis.tokenDurations.push_back(duration);
        } else {
            hypothesis.suppressedTokens.push_back(label);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        }
    };
    const auto feedToken = [&](int label) -> std::expected<void, ASRError> {
        hypothesis.lastToken = label;
        auto output = runPredictor(label);
        if (!output) return std::unexpected(output.error());
        decoderState.predictorOutput = *output;
        return {};
    };

    int tokensThisCall = 0;
    int emissionsAtFrame = 0;
    int lastEmissionFrame = -1;
    while (t < L) {
        if (cancelled()) return std::unexpected(ASRError::cancelled());
        if (auto prepared = prepareDecoderStep(); !prepared) return std::unexpected(prepared.error());
        if (auto ran = joint(s); !ran) return std::unexpected(ran.error());
        correct(step);
        int label = step.token;
        float p = step.probability;
        auto mapped = TdtDurationMapping::mapDurationBin(step.durationBin, tdt.durationBins);
        if (!mapped) return std::unexpected(mapped.error());
        int duration = *mapped;
        if (label != blankId && duration == 0) {
            // A second zero-duration token on one frame moves on, so decoding cannot stall there.
            duration = (t == lastEmissionFrame && emissionsAtFrame > 0) ? 1 : 0;
        }
        int d = label == blankId ? std::max(duration, 1) : duration;
        int e = t;
        int n = t + d;
        s = std::min(L - 1, n);
        bool active = n < L;
        while (label == blankId && active) {
            if (cancelled()) return std::unexpected(ASRError::cancelled());
            e = n;
            if (auto ran = joint(s); !ran) return std::unexpected(ran.error());
            correct(step);
            label = step.token;
            p = step.probability;
            auto nextMapped = TdtDurationMapping::mapDurationBin(step.durationBin, tdt.durationBins);
            if (!nextMapped) return std::unexpected(nextMapped.error());
            d = label == blankId ? std::max(*nextMapped, 1) : *nextMapped;
            n = e + d;
            s = std::min(L - 1, n);
            active = n < L;
        }
        if (!active || label == blankId) {
            t = n;
            continue;
        }
        if (++tokensThisCall > tdt.maxTokensPerChunk) {
            m_logger.error("Token limit of " + std::to_string(tdt.maxTokensPerChunk) + " reached at frame "
                           + std::to_string(e) + ": " + std::to_string(L - e) + " of " + std::to_string(L)
                           + " frames left undecoded");
            t = n;
            break;
        }
        record(label, p, request.globalFrameOffset + e, d);
        if (auto fed = feedToken(label); !fed) return std::unexpected(fed.error());
        if (e == lastEmissionFrame) {
            ++emissionsAtFrame;
            if (emissionsAtFrame < tdt.maxSymbolsPerStep) {
                t = n;
                continue;
            }
        } else if (tdt.maxSymbolsPerStep > 1) {
            emissionsAtFrame = 1;
            lastEmissionFrame = e;
            t = n;
            continue;
        }
        emissionsAtFrame = 0;
        lastEmissionFrame = -1;
        t = std::min(L - 1, n + 1);
        s = t;
    }

    if (request.isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
        int blanks = 0;
        for (int r = 0; r < tdt.maxSymbolsPerStep; ++r) {
            if (cancelled()) return std::unexpected(ASRError::cancelled());
            if (auto prepared = prepareDecoderStep(); !prepared) return std::unexpected(prepared.error());
            const int last = frames.count - 1;
            const int candidates[3] = {std::min(t, last), std::min(L - 1, last), std::min(std::max(0, L - 2), last)};
            if (auto ran = joint(candidates[r % 3]); !ran) return std::unexpected(ran.error());
            auto mapped = TdtDurationMapping::mapDurationBin(step.durationBin, tdt.durationBins);
            if (!mapped) return std::unexpected(mapped.error());
            if (step.token == blankId) {
                ++blanks;
            } else {
                record(step.token, step.probability, request.globalFrameOffset + std::min(L - 1, t), *mapped);
                if (auto fed = feedToken(step.token); !fed) return std::unexpected(fed.error());
                blanks = 0;
            }
            t = std::min(L, t + std::max(*mapped, 1));
            if (blanks >= tdt.consecutiveBlankLimit) break;
        }
    }

    decoderState.hiddenState = working.hiddenState;
    decoderState.cellState = working.cellState;
    // The call began with this cached output, or primed the network and keeps none.
    decoderState.predictorOutput = working.predictorOutput;
    decoderState.lastToken = hypothesis.lastToken;
    const std::set<int>& punctuation = request.punctuationTokenIds ? *request.punctuationTokenIds : defaultPunctuation();
    if (hypothesis.lastToken && punctuation.contains(*hypothesis.lastToken)) decoderState.predictorOutput = nullptr;
    decoderState.timeJump = request.isLastChunk ? std::nullopt : std::optional<int>(t - L);
    hypothesis.decState = decoderState;
    return hypothesis;
}

}  // namespace vocalbrook
