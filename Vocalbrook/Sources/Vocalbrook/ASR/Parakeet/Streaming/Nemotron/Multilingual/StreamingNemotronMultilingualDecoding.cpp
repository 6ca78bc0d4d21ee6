// The chunk pipeline, its decode paths, speculative blank windows, the next-chunk prefetch and
// the blank-span rescue.

#include "MultilingualManagerState.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;
namespace Settings = NemotronMultilingualSettings;

std::uint64_t elapsed(Clock::time_point since)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

float rms(std::span<const float> samples)
{
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// The shortest text that reads back as the same float, with ".0" for whole numbers.
std::string shortest(float value)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// The index of the first largest of n values, NaNs passed over (0 when there is nothing else):
// the plain scan's answer, its maximum found four lanes at a time.
std::size_t firstLargest(const float* values, std::size_t n)
{
    std::size_t start = 0;
    while (start < n && std::isnan(values[start])) ++start;
    if (start == n) return 0;
    float top = values[start];
    std::size_t i = start;
#if defined(__SSE2__)
    // max(x, lanes) keeps the lane when x is NaN.
    __m128 a = _mm_set1_ps(top), b = a, c = a, d = a;
    for (; i + 16 <= n; i += 16) {
        a = _mm_max_ps(_mm_loadu_ps(values + i), a);
        b = _mm_max_ps(_mm_loadu_ps(values + i + 4), b);
        c = _mm_max_ps(_mm_loadu_ps(values + i + 8), c);
        d = _mm_max_ps(_mm_loadu_ps(values + i + 12), d);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
    for (const float lane : lanes) top = lane > top ? lane : top;
#endif
    for (; i < n; ++i) top = values[i] > top ? values[i] : top;
    std::size_t at = start;
#if defined(__SSE2__)
    const __m128 wanted = _mm_set1_ps(top);
    for (; at + 4 <= n; at += 4) {
        const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(values + at), wanted));
        if (equal != 0) return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(equal)));
    }
#endif
    while (values[at] != top) ++at;
    return at;
}

const MLPredictionOptions& optionsOr(const std::optional<MLPredictionOptions>& stored)
{
    static const MLPredictionOptions defaults;
    return stored ? *stored : defaults;
}

std::expected<std::int32_t, ASRError> narrowed(std::int64_t token)
{
    if (token < std::numeric_limits<std::int32_t>::min() || token > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(failed("token id " + std::to_string(token) + " lies outside 32 bits"));
    }
    return static_cast<std::int32_t>(token);
}

void copyMel(const MLMultiArray& source, MLMultiArray& target, std::int64_t bands, std::int64_t count, std::int64_t from,
             std::int64_t to)
{
    float* out = static_cast<float*>(target.dataPointer());
    const auto& outStrides = target.strides();
    const auto& inStrides = source.strides();
    if (source.dataType() == MLMultiArrayDataType::float32 && inStrides[2] == 1 && outStrides[2] == 1) {
        // Frames lie side by side in both: one block copy per band.
        const float* in = static_cast<const float*>(source.dataPointer());
        for (std::int64_t b = 0; b < bands; ++b) std::copy_n(in + b * inStrides[1] + from, count, out + b * outStrides[1] + to);
        return;
    }
    for (std::int64_t b = 0; b < bands; ++b) {
        for (std::int64_t j = 0; j < count; ++j) {
            out[b * outStrides[1] + (to + j) * outStrides[2]] = element3(source, b, from + j);
        }
    }
}

bool containsLexicalContent(const std::string& text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const UChar32 c = unicode.char32At(i);
        if (u_isalpha(c) || u_isdigit(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- mel cache and encoder steps: pure copies ----

std::expected<Array, ASRError> prependMelCachePure(const Array& melCache, const MLMultiArray& chunkMel,
                                                   std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                   std::int64_t preEncodeCache)
{
    auto input = newFloatArray({1, melFeatures, totalMelFrames});
    if (!input) return input;
    (*input)->resetData(0.0);
    if (melCache) copyMel(*melCache, **input, melFeatures, melCache->shape().at(2), 0, 0);
    const std::int64_t n = std::min(totalMelFrames - preEncodeCache, chunkMel.shape().at(2));
    if (n > 0) copyMel(chunkMel, **input, melFeatures, n, 0, preEncodeCache);
    return input;
}

std::expected<Array, ASRError> extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                   std::int64_t preEncodeCache)
{
    const std::int64_t frames = chunkMel.shape().at(2);
    const std::int64_t n = std::min(frames, preEncodeCache);
    auto cache = newFloatArray({1, melFeatures, n});
    if (!cache) return cache;
    copyMel(chunkMel, **cache, melFeatures, n, frames - n, 0);
    return cache;
}

std::expected<Array, ASRError> StreamingNemotronMultilingualAsrManager::Impl::encoderStepAt(const MLMultiArray& encoded,
                                                                                            std::int64_t t)
{
    const std::int64_t width = encoded.shape().at(1);
    Array target = encoderStepBuf && encoderStepBuf->count() >= width ? encoderStepBuf : nullptr;
    if (!target) {
        auto made = newFloatArray({1, width, 1});
        if (!made) return made;
        target = std::move(*made);
    }
    float* out = static_cast<float*>(target->dataPointer());
    for (std::int64_t i = 0; i < width; ++i) out[i] = element3(encoded, i, t);
    return target;
}

std::expected<Array, ASRError> StreamingNemotronMultilingualAsrManager::Impl::projectedStepAt(const MLMultiArray& encoderProj,
                                                                                              std::int64_t t)
{
    const std::int64_t width = encoderProj.shape().at(2);
    Array target = encoderProjStepBuf && encoderProjStepBuf->count() == width ? encoderProjStepBuf : nullptr;
    if (!target) {
        auto made = newFloatArray({1, 1, width});
        if (!made) return made;
        target = std::move(*made);
    }
    float* out = static_cast<float*>(target->dataPointer());
    if (encoderProj.dataType() == MLMultiArrayDataType::float32 && encoderProj.strides()[2] == 1) {
        std::copy_n(static_cast<const float*>(encoderProj.dataPointer()) + t * encoderProj.strides()[1], width, out);
        return target;
    }
    for (std::int64_t j = 0; j < width; ++j) out[j] = element3(encoderProj, t, j);
    return target;
}

std::expected<Array, ASRError> StreamingNemotronMultilingualAsrManager::Impl::tokenInput(std::int32_t token)
{
    if (tokenInputBuf && !std::getenv("VOCALBROOK_DISABLE_TOKEN_PREALLOC")) {
        static_cast<std::int32_t*>(tokenInputBuf->dataPointer())[0] = token;
        return tokenInputBuf;
    }
    const std::int32_t value[] = {token};
    auto made = int32Array({1, 1}, value);
    if (!made) return std::unexpected(modelError(made.error()));
    return std::move(*made);
}

std::expected<Array, ASRError> StreamingNemotronMultilingualAsrManager::Impl::lengthInput()
{
    if (tokenLenBuf && !std::getenv("VOCALBROOK_DISABLE_TOKEN_PREALLOC")) return tokenLenBuf;
    const std::int32_t one[] = {1};
    auto made = int32Array({1}, one);
    if (!made) return std::unexpected(modelError(made.error()));
    return std::move(*made);
}

// ---- token choice and emission ----

std::expected<std::int64_t, ASRError> StreamingNemotronMultilingualAsrManager::Impl::biased(
    std::int64_t best, float bestLogit, const std::function<float(std::int64_t)>& logitOf, std::int64_t count)
{
    if (!vocabularyBias) return best;
    const auto& candidates = vocabularyBias->candidates();
    if (candidates.empty()) return best;
    std::int64_t choice = best;
    float top = bestLogit;
    for (const auto& candidate : candidates) {
        if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
        const float score = logitOf(candidate.tokenId) + candidate.boost;
        if (score > top) {
            choice = candidate.tokenId;
            top = score;
        }
    }
    if (choice != best && Settings::biasLogEnabled()) {
        const auto pieceOf = [&](std::int64_t id, bool first) -> std::string {
            if (!tokenizer) return "?";
            if (first && id == config.blankIdx) return "<blank>";
            return tokenizer->rawToken(id).value_or("?");
        };
        const std::string line = "bias-flip: '" + pieceOf(best, true) + "'(" + shortest(logitOf(best)) + ") -> '"
                               + pieceOf(choice, false) + "'(" + shortest(logitOf(choice)) + ")\n";
        std::fputs(line.c_str(), stderr);
    }
    return choice;
}

std::expected<std::int64_t, ASRError> StreamingNemotronMultilingualAsrManager::Impl::selectToken(const MLMultiArray& logits)
{
    const std::int64_t count = logits.count();
    if (count <= config.blankIdx) {
        return std::unexpected(failed("logits hold " + std::to_string(count) + " scores; the vocabulary with the blank needs "
                                      + std::to_string(config.blankIdx + 1)));
    }
    const bool dense = logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous();
    const float* data = static_cast<const float*>(logits.dataPointer());
    const auto logitOf = [&](std::int64_t i) { return dense ? data[i] : readFloat(logits, i); };
    std::int64_t best = 0;
    float top = -std::numeric_limits<float>::infinity();
    if (dense) {
        const std::size_t at = firstLargest(data, static_cast<std::size_t>(count));
        if (data[at] > top) {
            top = data[at];
            best = static_cast<std::int64_t>(at);
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            const float value = logitOf(i);
            if (value > top) {
                top = value;
                best = i;
            }
        }
    }
    return biased(best, top, logitOf, count);
}

void StreamingNemotronMultilingualAsrManager::Impl::appendTokenTiming(std::int64_t token, std::int64_t frameInChunk)
{
    if (vocabularyBias) vocabularyBias->observe(token);
    if (config.langTagTokenIds.contains(token)) return;
    TokenTiming timing;
    timing.token = tokenizer ? tokenizer->rawToken(token).value_or("") : "";
    timing.tokenId = static_cast<int>(token);
    timing.startTime = static_cast<double>(absoluteFrameBase + frameInChunk) * 0.08;
    timing.endTime = timing.startTime + 0.08;
    timing.confidence = 1.0f;
    accumulatedTokenTimings.push_back(std::move(timing));
}

void StreamingNemotronMultilingualAsrManager::Impl::emit(std::int64_t token, std::int64_t frameInChunk, Array h, Array c,
                                                         Working& working)
{
    working.chunkTokens.push_back(token);
    accumulatedTokenIds.push_back(token);
    appendTokenTiming(token, frameInChunk);
    working.token = static_cast<std::int32_t>(token);
    working.h = std::move(h);
    working.c = std::move(c);
    if (config.langTagTokenIds.contains(token) && !firstDetectedLanguage && tokenizer) {
        const NemotronMultilingualDecoded one = tokenizer->decode(std::span<const std::int64_t>(&token, 1));
        if (one.detectedLanguage) firstDetectedLanguage = *one.detectedLanguage;
    }
}

std::string StreamingNemotronMultilingualAsrManager::Impl::transcript() const
{
    return tokenizer ? tokenizer->decode(accumulatedTokenIds).text : std::string();
}

void StreamingNemotronMultilingualAsrManager::Impl::callPartial()
{
    if (partialCallback) partialCallback(transcript());
}

// One step at the current frame on the first usable layout; the token, or nothing for the blank.
std::expected<std::optional<std::int64_t>, ASRError> StreamingNemotronMultilingualAsrManager::Impl::step(
    const Array& encoderStep, const Array& projectedStep, Working& working, Array& hOut, Array& cOut,
    const StepTexts& texts)
{
    auto token = tokenInput(working.token);
    if (!token) return std::unexpected(token.error());
    auto length = lengthInput();
    if (!length) return std::unexpected(length.error());
    const bool prefersLogits = vocabularyBias && (decoderJoint || (decoder && joint));
    std::int64_t chosen = 0;
    if (decoderJointNoEncProj && projectedStep) {
        MLDictionaryFeatureProvider input({{"token", feature(*token)}, {"token_length", feature(*length)},
                                           {"h_in", feature(working.h)}, {"c_in", feature(working.c)},
                                           {"encoder_proj", feature(projectedStep)}});
        auto output = decoderJointNoEncProj->prediction(input, optionsOr(decoderJointNoEncProjOptions));
        if (!output) return std::unexpected(modelError(output.error()));
        const Array logits = arrayOutput(**output, "logits");
        hOut = arrayOutput(**output, "h_out");
        cOut = arrayOutput(**output, "c_out");
        if (!logits || !hOut || !cOut) return std::unexpected(failed(std::string(texts.b3)));
        auto selected = selectToken(*logits);
        if (!selected) return std::unexpected(selected.error());
        chosen = *selected;
    } else if (decoderJointArgmax && !prefersLogits) {
        MLDictionaryFeatureProvider input({{"token", feature(*token)}, {"token_length", feature(*length)},
                                           {"h_in", feature(working.h)}, {"c_in", feature(working.c)},
                                           {"encoder", feature(encoderStep)}});
        auto output = decoderJointArgmax->prediction(input, optionsOr(decoderJointArgmaxOptions));
        if (!output) return std::unexpected(modelError(output.error()));
        const Array id = arrayOutput(**output, "token_id");
        hOut = arrayOutput(**output, "h_out");
        cOut = arrayOutput(**output, "c_out");
        if (!id || !hOut || !cOut) return std::unexpected(failed(std::string(texts.b2)));
        if (id->count() < 1) return std::unexpected(failed("decoder_joint_argmax gave an empty token_id"));
        chosen = static_cast<std::int64_t>((*id)[0]);
    } else if (decoderJoint) {
        MLDictionaryFeatureProvider input({{"token", feature(*token)}, {"token_length", feature(*length)},
                                           {"h_in", feature(working.h)}, {"c_in", feature(working.c)},
                                           {"encoder", feature(encoderStep)}});
        auto output = decoderJoint->prediction(input, optionsOr(decoderJointOptions));
        if (!output) return std::unexpected(modelError(output.error()));
        const Array logits = arrayOutput(**output, "logits");
        hOut = arrayOutput(**output, "h_out");
        cOut = arrayOutput(**output, "c_out");
        if (!logits || !hOut || !cOut) return std::unexpected(failed(std::string(texts.b1)));
        auto selected = selectToken(*logits);
        if (!selected) return std::unexpected(selected.error());
        chosen = *selected;
    } else if (decoder && joint) {
        MLDictionaryFeatureProvider input({{"token", feature(*token)}, {"token_length", feature(*length)},
                                           {"h_in", feature(working.h)}, {"c_in", feature(working.c)}});
        auto output = decoder->prediction(input, optionsOr(decoderOptions));
        if (!output) return std::unexpected(modelError(output.error()));
        const Array decoderOut = arrayOutput(**output, "decoder_out");
        hOut = arrayOutput(**output, "h_out");
        cOut = arrayOutput(**output, "c_out");
        if (!decoderOut || !hOut || !cOut) return std::unexpected(failed(std::string(texts.decoder)));
        auto vector = frameVector(*decoderOut, 0);
        if (!vector) return std::unexpected(modelError(vector.error()));
        MLDictionaryFeatureProvider jointInput({{"encoder", feature(encoderStep)}, {"decoder", feature(*vector)}});
        auto jointOutput = joint->prediction(jointInput, optionsOr(jointOptions));
        if (!jointOutput) return std::unexpected(modelError(jointOutput.error()));
        const Array logits = arrayOutput(**jointOutput, "logits");
        if (!logits) return std::unexpected(failed(std::string(texts.joint)));
        auto selected = selectToken(*logits);
        if (!selected) return std::unexpected(selected.error());
        chosen = *selected;
    } else {
        return std::unexpected(failed(std::string(noDecodePath)));
    }
    if (auto fits = narrowed(chosen); !fits) return std::unexpected(fits.error());
    if (chosen == config.blankIdx) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(chosen);
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::decodeFrames(const Array& encoded,
                                                                                          const Array& encoderProj,
                                                                                          std::int64_t frames,
                                                                                          Working& working)
{
    static constexpr StepTexts texts{"B3+B1 fused decoder_joint_noencproj failed", "Triple-fused decoder_joint_argmax failed",
                                     "Fused decoder_joint failed", "Decoder failed", "Joint failed"};
    for (std::int64_t t = 0; t < frames; ++t) {
        auto encoderStep = encoderStepAt(*encoded, t);
        if (!encoderStep) return std::unexpected(encoderStep.error());
        Array projected;
        if (encoderProj && decoderJointNoEncProj) {
            auto made = projectedStepAt(*encoderProj, t);
            if (!made) return std::unexpected(made.error());
            projected = std::move(*made);
        }
        for (int symbols = 0; symbols < 10;) {
            Array h, c;
            auto token = step(*encoderStep, projected, working, h, c, texts);
            if (!token) return std::unexpected(token.error());
            if (!*token) break;
            emit(**token, t, std::move(h), std::move(c), working);
            ++symbols;
        }
    }
    return {};
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::runSpeculativeBlankDecode(
    const Array& encoded, const Array& encoderProj, std::int64_t frames, Working& working)
{
    const std::int64_t k = jointNoEncProjBatchedK;
    const std::int64_t blank = config.blankIdx;
    if (!encProjBatchReusable || encProjBatchReusable->shape().at(1) != k) {
        auto made = newFloatArray({1, k, projectedWidth});
        if (!made) return std::unexpected(made.error());
        encProjBatchReusable = std::move(*made);
    }
    if (encoderProj->shape().size() != 3 || encoderProj->shape()[2] != projectedWidth) {
        return std::unexpected(failed("encoder_proj width " + std::to_string(encoderProj->shape().back()) + " is not 640"));
    }
    if (frames < 1) return {};
    static constexpr StepTexts drainTexts{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed",
                                          "Drain decoder failed", "Drain joint failed"};
    float* batch = static_cast<float*>(encProjBatchReusable->dataPointer());
    std::int64_t t = 0;
    while (t < frames) {
        const std::int64_t w = std::min(frames - t, k);
        auto token = tokenInput(working.token);
        if (!token) return std::unexpected(token.error());
        auto length = lengthInput();
        if (!length) return std::unexpected(length.error());
        MLDictionaryFeatureProvider input({{"token", feature(*token)}, {"token_length", feature(*length)},
                                           {"h_in", feature(working.h)}, {"c_in", feature(working.c)}});
        auto output = decoder->prediction(input, optionsOr(decoderOptions));
        if (!output) return std::unexpected(modelError(output.error()));
        const Array decoderOut = arrayOutput(**output, "decoder_out");
        Array hOut = arrayOutput(**output, "h_out");
        Array cOut = arrayOutput(**output, "c_out");
        if (!decoderOut || !hOut || !cOut) return std::unexpected(failed("Speculative decoder failed"));
        auto vector = frameVector(*decoderOut, 0);
        if (!vector) return std::unexpected(modelError(vector.error()));
        const auto& projStrides = encoderProj->strides();
        const bool denseRows = encoderProj->dataType() == MLMultiArrayDataType::float32 && projStrides[2] == 1;
        for (std::int64_t i = 0; i < k; ++i) {
            float* row = batch + i * projectedWidth;
            if (i >= w) {
                std::fill(row, row + projectedWidth, 0.0f);
            } else if (denseRows) {
                const float* source = static_cast<const float*>(encoderProj->dataPointer()) + (t + i) * projStrides[1];
                std::copy(source, source + projectedWidth, row);
            } else {
                for (std::int64_t j = 0; j < projectedWidth; ++j) row[j] = element3(*encoderProj, t + i, j);
            }
        }
        MLDictionaryFeatureProvider batchInput({{"encoder_proj", feature(encProjBatchReusable)}, {"decoder", feature(*vector)}});
        auto scored = jointNoEncProjBatched->prediction(batchInput, optionsOr(jointNoEncProjBatchedOptions));
        if (!scored) return std::unexpected(modelError(scored.error()));
        const Array logits = arrayOutput(**scored, "logits");
        if (!logits) return std::unexpected(failed("Speculative joint_noencproj_batched failed"));
        if (logits->shape().size() != 4 || logits->shape()[1] < w || logits->shape()[3] <= blank) {
            return std::unexpected(failed("joint_noencproj_batched logits of shape " + shapeText(logits->shape())
                                          + " do not hold the window's frames and the vocabulary"));
        }
        const std::int64_t vocabulary = logits->shape()[3];
        const auto& strides = logits->strides();
        std::optional<std::int64_t> hitFrame;
        std::int64_t hitToken = blank;
        for (std::int64_t i = 0; i < w && !hitFrame; ++i) {
            const auto logitOf = [&](std::int64_t v) {
                const std::int64_t at = i * strides[1] + v * strides[3];
                if (logits->dataType() == MLMultiArrayDataType::float16) {
                    return halfToFloat(static_cast<const std::uint16_t*>(logits->dataPointer())[at]);
                }
                return static_cast<const float*>(logits->dataPointer())[at];
            };
            std::int64_t g = blank;
            float top = -3.4028235e38f;
            if (logits->dataType() == MLMultiArrayDataType::float32 && strides[3] == 1) {
                // The common layout: one pass over the row, the first largest value.
                const float* row = static_cast<const float*>(logits->dataPointer()) + i * strides[1];
                // As a scan from the first value: a leading NaN stays the largest.
                const std::size_t best = std::isnan(row[0]) ? 0 : firstLargest(row, static_cast<std::size_t>(vocabulary));
                if (row[best] > top) {
                    top = row[best];
                    g = static_cast<std::int64_t>(best);
                }
            } else {
                for (std::int64_t v = 0; v < vocabulary; ++v) {
                    const float value = logitOf(v);
                    if (value > top) {
                        top = value;
                        g = v;
                    }
                }
            }
            auto chosen = biased(g, logitOf(g), logitOf, vocabulary);
            if (!chosen) return std::unexpected(chosen.error());
            if (*chosen != blank) {
                hitFrame = i;
                hitToken = *chosen;
            }
        }
        ++specWindowsTotal;
        if (!hitFrame) {
            ++specWindowsAllBlank;
            t += w;
            continue;
        }
        ++specWindowsHitNonBlank;
        const std::int64_t l = t + *hitFrame;
        if (auto fits = narrowed(hitToken); !fits) return std::unexpected(fits.error());
        emit(hitToken, l, std::move(hOut), std::move(cOut), working);
        auto encoderStep = encoderStepAt(*encoded, l);
        if (!encoderStep) return std::unexpected(encoderStep.error());
        Array projected;
        if (decoderJointNoEncProj) {
            auto made = projectedStepAt(*encoderProj, l);
            if (!made) return std::unexpected(made.error());
            projected = std::move(*made);
        }
        for (int drained = 0; drained < 9;) {
            Array h, c;
            auto next = step(*encoderStep, projected, working, h, c, drainTexts);
            if (!next) return std::unexpected(next.error());
            if (!*next) break;
            emit(**next, l, std::move(h), std::move(c), working);
            ++drained;
        }
        t = l + 1;
    }
    return {};
}

// ---- the chunk pipeline ----

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::processChunk(
    std::span<const float> samples, std::optional<std::vector<float>> next)
{
    if (!melExtractor || !encoder || !cacheChannel || !cacheTime || !cacheLen || !hState || !cState || !tokenizer) {
        return std::unexpected(ASRError::notInitialized());
    }
    Working working{hState, cState, lastToken, {}};
    ++chunkCount;
    const float threshold = Settings::vadRmsThreshold();
    if (threshold > 0.0f) {
        const float level = rms(samples);
        const bool low = samples.empty() || level < threshold;
        if (low) {
            ++vadConsecutiveLowChunks;
            if (vadConsecutiveLowChunks >= Settings::vadHangoverChunks()) {
                ++vadSkipCount;
                absoluteFrameBase += static_cast<std::int64_t>(samples.size()) / 1280;
                return {};
            }
        } else {
            vadConsecutiveLowChunks = 0;
        }
    }

    const auto prepStart = Clock::now();
    Array encoded, encoderProj;
    if (prefetchedEncoded) {
        encoded = std::exchange(prefetchedEncoded, nullptr);
        encoderProj = std::exchange(prefetchedEncoderProj, nullptr);
        prefetchedMel.reset();
        prepNanos += elapsed(prepStart);
    } else {
        Array mel;
        if (prefetchedMel) {
            mel = std::exchange(prefetchedMel, nullptr);
        } else {
            auto made = melExtractor->melSpectrogram(samples);
            if (!made) return std::unexpected(modelError(made.error()));
            mel = std::move(*made);
        }
        prepNanos += elapsed(prepStart);
        const auto encStart = Clock::now();
        auto melInput = prependMelCachePure(melCache, *mel, config.totalMelFrames, config.melFeatures, config.preEncodeCache);
        if (!melInput) return std::unexpected(melInput.error());
        const std::int32_t total[] = {static_cast<std::int32_t>(config.totalMelFrames)};
        const std::int32_t prompt[] = {currentPromptId};
        auto melLength = int32Array({1}, total);
        auto promptId = int32Array({1}, prompt);
        if (!melLength) return std::unexpected(modelError(melLength.error()));
        if (!promptId) return std::unexpected(modelError(promptId.error()));
        MLDictionaryFeatureProvider input({{"mel", feature(*melInput)}, {"mel_length", feature(*melLength)},
                                           {"cache_channel", feature(cacheChannel)}, {"cache_time", feature(cacheTime)},
                                           {"cache_len", feature(cacheLen)}, {"prompt_id", feature(*promptId)}});
        auto output = encoder->prediction(input, optionsOr(encoderOptions));
        if (!output) return std::unexpected(modelError(output.error()));
        if (Array channel = arrayOutput(**output, "cache_channel_out")) cacheChannel = std::move(channel);
        if (Array time = arrayOutput(**output, "cache_time_out")) cacheTime = std::move(time);
        if (Array length = arrayOutput(**output, "cache_len_out")) cacheLen = std::move(length);
        encoded = arrayOutput(**output, "encoded");
        if (!encoded) return std::unexpected(failed("Encoder failed to produce output"));
        encoderProj = arrayOutput(**output, "encoder_proj");
        encNanos += elapsed(encStart);
        auto cache = extractMelCachePure(*mel, config.melFeatures, config.preEncodeCache);
        if (!cache) return std::unexpected(cache.error());
        melCache = std::move(*cache);
    }
    if (encoded->shape().size() < 3) {
        return std::unexpected(failed("encoder output \"encoded\" has rank " + std::to_string(encoded->shape().size())
                                      + "; it needs [1, D, T]"));
    }
    if (encoderProj && (encoderProj->shape().size() != 3 || encoderProj->shape()[2] != projectedWidth)) {
        return std::unexpected(failed("encoder output \"encoder_proj\" of shape " + shapeText(encoderProj->shape())
                                      + " is not [1, T, 640]"));
    }

    // The next chunk's features and encoder pass, on a worker over copies, while this one decodes.
    PrefetchTask prefetch;
    if (next && !std::getenv("VOCALBROOK_DISABLE_TRIPLE_STAGE") && prefetchMelExtractor) {
        const bool quiet = threshold > 0.0f && (next->empty() || rms(*next) < threshold);
        if (!quiet) {
            prefetch = PrefetchTask([samples = std::move(*next), extractor = *prefetchMelExtractor, model = encoder,
                                     channel = cacheChannel, time = cacheTime, length = cacheLen, cache = melCache,
                                     prompt = currentPromptId, total = config.totalMelFrames, bands = config.melFeatures,
                                     pre = config.preEncodeCache](std::stop_token stop) -> PrefetchTask::Outcome {
                auto mel = extractor.melSpectrogram(samples);
                if (!mel) return std::unexpected(modelError(mel.error()));
                auto window = prependMelCachePure(cache, **mel, total, bands, pre);
                if (!window) return std::unexpected(window.error());
                const std::int32_t frames[] = {static_cast<std::int32_t>(total)};
                const std::int32_t id[] = {prompt};
                auto melLength = int32Array({1}, frames);
                auto promptId = int32Array({1}, id);
                if (!melLength || !promptId) return std::unexpected(failed("could not make the prefetch inputs"));
                if (stop.stop_requested()) return std::optional<PrefetchResult>{};
                MLDictionaryFeatureProvider input({{"mel", feature(*window)}, {"mel_length", feature(*melLength)},
                                                   {"cache_channel", feature(channel)}, {"cache_time", feature(time)},
                                                   {"cache_len", feature(length)}, {"prompt_id", feature(*promptId)}});
                auto output = model->prediction(input);
                if (!output) return std::unexpected(modelError(output.error()));
                PrefetchResult result{arrayOutput(**output, "encoded"), arrayOutput(**output, "encoder_proj"),
                                      arrayOutput(**output, "cache_channel_out"), arrayOutput(**output, "cache_time_out"),
                                      arrayOutput(**output, "cache_len_out"), nullptr};
                if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) {
                    return std::optional<PrefetchResult>{};
                }
                auto newCache = extractMelCachePure(**mel, bands, pre);
                if (!newCache) return std::unexpected(newCache.error());
                result.newMelCache = std::move(*newCache);
                return std::optional<PrefetchResult>(std::move(result));
            });
        }
    }

    const auto decStart = Clock::now();
    const std::int64_t frames = encoded->shape()[2];
    const bool speculate = Settings::parseSpeculationEnabled(std::getenv("VOCALBROOK_ENABLE_SMART_SPECULATIVE"))
                        && jointNoEncProjBatched && decoder && encoderProj;
    std::expected<void, ASRError> decoded;
    if (speculate) {
        decoded = runSpeculativeBlankDecode(encoded, encoderProj, frames, working);
    } else if (frames > 0) {
        decoded = decodeFrames(encoded, encoderProj, frames, working);
    }
    if (!decoded) {
        prefetch.end();
        return decoded;
    }
    decNanos += elapsed(decStart);
    lastToken = working.token;
    hState = working.h;
    cState = working.c;
    if (!working.chunkTokens.empty()) callPartial();
    auto ahead = prefetch.wait();
    if (!ahead) {
        // A lost prefetch costs time, not text: the next chunk encodes itself from these caches.
        logger.warning("Next-chunk prefetch failed and was dropped: " + ahead.error().userMessage());
    } else if (*ahead) {
        prefetchedEncoded = (*ahead)->encoded;
        prefetchedEncoderProj = (*ahead)->encoderProj;
        cacheChannel = (*ahead)->cacheChannel;
        cacheTime = (*ahead)->cacheTime;
        cacheLen = (*ahead)->cacheLen;
        melCache = (*ahead)->newMelCache;
    }
    absoluteFrameBase += frames;
    ++processedChunks;
    return {};
}

// ---- blank-span rescue ----

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::updateRescueSpans(std::span<const float> chunk,
                                                                                               std::int64_t chunkStartFrame)
{
    if (chunk.size() < 1280) return {};
    const float threshold = Settings::rescueRmsThreshold();
    for (std::size_t i = 0; i + 1280 <= chunk.size(); i += 1280) {
        const std::span<const float> window = chunk.subspan(i, 1280);
        const bool loud = rms(window) >= threshold;
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(i / 1280);
        RescueState& r = rescue;
        if (r.spanOpen) {
            if (loud) {
                r.silentWindowRun = 0;
                r.spanLastSpeechFrame = frame;
                ++r.spanSpeechWindows;
            } else {
                ++r.silentWindowRun;
            }
        } else if (loud) {
            r.spanOpen = true;
            r.spanStartFrame = r.spanLastSpeechFrame = frame;
            r.spanSpeechWindows = 1;
            r.silentWindowRun = 0;
            r.spanAudio = r.preRollTail;
            r.spanPreRollFrames = static_cast<std::int64_t>(r.preRollTail.size()) / 1280;
            r.spanOverflowed = false;
        }
        if (r.spanOpen) {
            if (!r.spanOverflowed) {
                r.spanAudio.insert(r.spanAudio.end(), window.begin(), window.end());
                if (r.spanAudio.size() > 240000) {
                    r.spanOverflowed = true;
                    r.spanAudio.clear();
                }
            }
        } else {
            r.preRollTail.insert(r.preRollTail.end(), window.begin(), window.end());
            if (r.preRollTail.size() > 3840) r.preRollTail.erase(r.preRollTail.begin(), r.preRollTail.end() - 3840);
        }
        if (r.spanOpen && r.silentWindowRun >= 2) {
            if (auto closed = closeSpanAndMaybeRescue(); !closed) return closed;
        }
    }
    return {};
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::closeSpanAndMaybeRescue()
{
    RescueState& r = rescue;
    const std::vector<float> audio = std::move(r.spanAudio);
    const std::int64_t start = r.spanStartFrame;
    const std::int64_t last = r.spanLastSpeechFrame;
    const std::int64_t windows = r.spanSpeechWindows;
    const std::int64_t preRoll = r.spanPreRollFrames;
    const bool overflowed = r.spanOverflowed;
    r.spanOpen = false;
    r.spanAudio.clear();
    r.spanSpeechWindows = 0;
    r.silentWindowRun = 0;
    r.spanOverflowed = false;
    r.preRollTail.clear();
    if (overflowed || windows < 2) return {};
    const double from = static_cast<double>(start - 1) * 0.08;
    const double to = static_cast<double>(last + 5) * 0.08;
    for (const TokenTiming& timing : accumulatedTokenTimings) {
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return {};
    }
    ++r.detectedBlankSpanCount;
    return rescueDecode(audio, start - preRoll, last + 1);
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::rescueDecode(const std::vector<float>& span,
                                                                                          std::int64_t spanStartFrame,
                                                                                          std::int64_t spanEndFrame)
{
    const std::int64_t chunk = config.chunkSamples();
    if (!encoder || chunk < 1 || !tokenizer) return {};
    const Checkpoint saved = checkpoint();
    auto callback = std::exchange(partialCallback, nullptr);
    rescue.inBlankRescue = true;
    const std::size_t idsBefore = accumulatedTokenIds.size();
    const std::size_t timingsBefore = accumulatedTokenTimings.size();
    const auto putBack = [&] {
        // Whatever the second decode appended goes too, also when it failed half-way.
        accumulatedTokenIds.resize(std::min(accumulatedTokenIds.size(), idsBefore));
        accumulatedTokenTimings.resize(std::min(accumulatedTokenTimings.size(), timingsBefore));
        const auto ids = std::move(accumulatedTokenIds);
        const auto timings = std::move(accumulatedTokenTimings);
        const auto language = firstDetectedLanguage;
        const std::int64_t vadSkips = vadSkipCount;
        const std::int64_t specTotal = specWindowsTotal, specBlank = specWindowsAllBlank, specHit = specWindowsHitNonBlank;
        const std::u32string tail = vocabularyBias ? vocabularyBias->tail() : std::u32string();
        restore(saved);
        accumulatedTokenIds = ids;
        accumulatedTokenTimings = timings;
        // The first language and the statistics count the second decode as any decode.
        firstDetectedLanguage = language;
        vadSkipCount = vadSkips;
        specWindowsTotal = specTotal;
        specWindowsAllBlank = specBlank;
        specWindowsHitNonBlank = specHit;
        if (vocabularyBias) vocabularyBias->restoreTail(tail);
        partialCallback = callback;
        rescue.inBlankRescue = false;
    };
    if (auto fresh = resetStatesForRescue(); !fresh) {
        putBack();
        return fresh;
    }
    if (auto seeded = applyForcedPrefixIfNeeded(); !seeded) {
        putBack();
        return seeded;
    }
    absoluteFrameBase = std::max<std::int64_t>(spanStartFrame, 0);
    std::vector<float> extended = span;
    const std::int64_t size = static_cast<std::int64_t>(extended.size());
    const std::int64_t rounded = ((size + chunk - 1) / chunk) * chunk;
    extended.resize(static_cast<std::size_t>(rounded + chunk), 0.0f);
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(extended.size()); at += chunk) {
        if (auto decoded = processChunk(std::span<const float>(extended).subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(chunk)),
                                        std::nullopt);
            !decoded) {
            putBack();
            return decoded;
        }
    }
    std::vector<std::int64_t> ids;
    for (std::size_t i = idsBefore; i < accumulatedTokenIds.size(); ++i) {
        if (!config.langTagTokenIds.contains(accumulatedTokenIds[i])) ids.push_back(accumulatedTokenIds[i]);
    }
    const double spanEnd = static_cast<double>(spanEndFrame) * 0.08;
    std::vector<TokenTiming> timings(accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
                                     accumulatedTokenTimings.end());
    for (TokenTiming& timing : timings) {
        if (timing.startTime > spanEnd) {
            timing.startTime = spanEnd;
            timing.endTime = spanEnd + 0.08;
        }
    }
    putBack();
    const double seconds = static_cast<double>(span.size()) / 16000.0;
    char length[32];
    std::snprintf(length, sizeof length, "%.2f", seconds);
    const bool lexical = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
        return containsLexicalContent(tokenizer->rawToken(id).value_or(""));
    });
    if (!lexical) {
        logger.info("Blank-span rescue found no lexical content in a " + std::string(length) + "s span at frame "
                    + std::to_string(spanStartFrame));
        return {};
    }
    const double anchor = timings.empty() ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * 0.08
                                          : timings.front().startTime;
    std::size_t j = 0;
    while (j < accumulatedTokenTimings.size() && !(accumulatedTokenTimings[j].startTime > anchor)) ++j;
    std::size_t position = accumulatedTokenIds.size();
    std::size_t counted = 0;
    for (std::size_t i = 0; i < accumulatedTokenIds.size(); ++i) {
        if (config.langTagTokenIds.contains(accumulatedTokenIds[i])) continue;
        if (counted == j) {
            position = i;
            break;
        }
        ++counted;
    }
    accumulatedTokenIds.insert(accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(position), ids.begin(), ids.end());
    accumulatedTokenTimings.insert(accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(j), timings.begin(),
                                   timings.end());
    ++rescue.blankRescueCount;
    logger.info("Blank-span rescue recovered " + std::to_string(ids.size()) + " token(s) from a " + std::string(length)
                + "s span at frame " + std::to_string(spanStartFrame));
    callPartial();
    return {};
}

}  // namespace vocalbrook
