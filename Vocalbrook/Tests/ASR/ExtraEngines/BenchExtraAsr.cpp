// The additional recognisers over long audio on the test model sets made at build time, in one
// run per engine:
//   1. real-time factor of the whole engine and of its front end alone;
//   2. the share of wall time spent outside model predictions and the ratio of the engine's time
//      to the time of its predictions alone, as a plain loop feeding the same tensors would take
//      (the model layer's own tally is the reference);
//   3. the peak anonymous memory after the full length against the peak after ten minutes.
// Cohere runs on a set whose boundary tensors have their real sizes (encoder output 438 × 1280,
// 16,384 logits, sixteen [1, 8, 108, 128] caches) beside a plain loop that computes the same
// features and calls ONNX Runtime's own Run on the same graph files, the decoder's caches fed
// back as runtime values; its ratio is against that loop.
// SenseVoice, Paraformer and Canary run likewise on real-width sets (SenseVoice [1, T, 560]
// features in, [1, T + 4, 25055] logits out; Paraformer 560 and 512 wide, [1, 128, 8404] logits;
// Canary [1, 1024, 188] encoder output, a 128-position decoder, 16,384 logits) beside plain loops
// of Run on their graphs, in turn, both in this thread's CPU time.
// Usage: bench_extra_asr [--minutes N] [--cohere-only] [--sensevoice-only] [--paraformer-only]
// [--canary-only] [--runs R]   (default 60; ten minutes is always measured first; R runs of each
// engine, each printed, then their median)
#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/ASR/Canary/CanaryManager.h"
#include "Vocalbrook/ASR/Cohere/CoherePipeline.h"
#include "Vocalbrook/ASR/Paraformer/ParaformerCif.h"
#include "Vocalbrook/ASR/Paraformer/ParaformerManager.h"
#include "Vocalbrook/ASR/SenseVoice/SenseVoiceManager.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/NumberText.h"
#include "BenchLines.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include <time.h>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;
namespace fs = std::filesystem;

namespace {

const fs::path kRealWidthGraphs = VOCALBROOK_EXTRA_ASR_REAL_WIDTH_GRAPHS;

long peakAnonymousKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    long peak = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            peak = value;
        }
        status.ignore(1 << 12, '\n');
    }
    return peak;
}

std::vector<float> speech(std::size_t samples)
{
    std::vector<float> audio(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        phase += 2.0 * std::numbers::pi * (250.0 + 2800.0 * (0.5 + 0.5 * std::sin(t / 16000.0 * 1.3))) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) * (0.5 + 0.5 * std::sin(t / 1900.0)));
    }
    return audio;
}

struct Measure {
    double seconds = 0;
    double predictionSeconds = 0;
};

// CPU seconds of the calling thread: with one intra-op thread every prediction runs here, and
// other work on a shared machine does not count.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Measure timed(const std::function<void()>& work)
{
    const auto predictionsBefore = MLModel::totalPredictionTime();
    const auto start = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionsBefore).count()};
}

// The front end alone over the audio in the engine's window size.
// With `lengthInput`, windows are padded to `window` samples and the true count given beside them.
Measure frontEnd(const MLModel& model, const std::string& input, const std::vector<float>& audio, std::size_t window,
                 float scale, const std::string& lengthInput = {})
{
    return timed([&] {
        for (std::size_t start = 0; start < audio.size(); start += window) {
            const std::size_t length = std::min(window, audio.size() - start);
            const std::size_t width = lengthInput.empty() ? length : window;
            auto array = *MLMultiArray::make({1, static_cast<std::int64_t>(width)}, MLMultiArrayDataType::float32);
            auto* values = static_cast<float*>(array->dataPointer());
            for (std::size_t i = 0; i < length; ++i) values[i] = audio[start + i] * scale;
            std::map<std::string, MLFeatureValue, std::less<>> inputs{{input, MLFeatureValue::fromMultiArray(array)}};
            if (!lengthInput.empty()) {
                auto count = *MLMultiArray::make({1}, MLMultiArrayDataType::int32);
                count->setValue(0, static_cast<double>(length));
                inputs.emplace(lengthInput, MLFeatureValue::fromMultiArray(count));
            }
            (void)model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        }
    });
}

// What every plain loop shares: ONNX Runtime's own sessions on a model folder's graph, one thread
// as the engines have it, and tensors made by its allocator.
class PlainRuntime {
protected:
    Ort::Session session(const fs::path& folder)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(1);
        return Ort::Session(m_environment, (folder / "model.onnx").c_str(), options);
    }

    template <class T>
    Ort::Value tensor(std::vector<std::int64_t> shape, T fill = T{})
    {
        auto value = Ort::Value::CreateTensor<T>(m_allocator, shape.data(), shape.size());
        std::fill_n(value.template GetTensorMutableData<T>(), value.GetTensorTypeAndShapeInfo().GetElementCount(), fill);
        return value;
    }

private:
    Ort::Env m_environment{ORT_LOGGING_LEVEL_WARNING, "bench"};
    Ort::AllocatorWithDefaultOptions m_allocator;
};

const CohereMelSpectrogram::Config kCohereMel{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f};
constexpr int kCohereNewTokens = 200;

// The Cohere model set run directly: the same windows and features, ONNX Runtime's Run, one
// decoder step per position with the previous step's cache outputs as the next step's inputs.
class PlainCohereLoop : PlainRuntime {
public:
    explicit PlainCohereLoop(const fs::path& folder)
        : m_encoder(session(folder / "cohere_encoder.mlmodelc")),
          m_decoder(session(folder / "cohere_decoder_cache_external_v2.mlmodelc")),
          m_mel(*CohereMelSpectrogram::create(kCohereMel))
    {
        m_names = {"input_id", "position_id", "encoder_hidden_states", "cross_attention_mask", "attention_mask"};
        m_outputNames = {"logits"};
        for (const char kind : {'k', 'v'}) {
            for (int layer = 0; layer < 8; ++layer) {
                m_names.push_back(std::string(1, kind) + "_cache_" + std::to_string(layer));
                m_outputNames.push_back(m_names.back() + "_out");
            }
        }
    }

    std::size_t transcribe(const std::vector<float>& audio)
    {
        std::size_t tokens = 0;
        for (const auto& window : CoherePipeline::windows(audio.size()))
            tokens += decodeWindow(std::span<const float>(audio).subspan(window.start, window.end - window.start));
        return tokens;
    }

private:
    std::size_t decodeWindow(std::span<const float> samples)
    {
        auto features = m_mel->compute(samples);
        const auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, 3500);
        auto input = tensor<float>({1, 128, 3500});
        for (std::size_t band = 0; band < 128; ++band)
            std::copy_n(fitted.mel[band].begin(), 3500, input.GetTensorMutableData<float>() + band * 3500);
        auto length = tensor<std::int32_t>({1}, fitted.featureLength);
        const char* encoderNames[] = {"input_features", "feature_length"};
        const char* encoderOutputs[] = {"hidden_states"};
        Ort::Value encoderInputs[] = {std::move(input), std::move(length)};
        auto encoded = m_encoder.Run(Ort::RunOptions{nullptr}, encoderNames, encoderInputs, 2, encoderOutputs, 1);
        const auto frames = encoded[0].GetTensorTypeAndShapeInfo().GetShape()[1];
        const int valid = CoherePipeline::encoderValidFrames(fitted.featureLength, static_cast<int>(frames), 3500, 438);

        std::vector<Ort::Value> inputs;
        inputs.push_back(tensor<std::int32_t>({1, 1}));
        inputs.push_back(tensor<std::int32_t>({1, 1}));
        inputs.push_back(std::move(encoded[0]));
        inputs.push_back(tensor<float>({1, 1, 1, frames}));
        for (std::int64_t i = valid; i < frames; ++i) inputs[3].GetTensorMutableData<float>()[i] = -10000.0f;
        inputs.push_back(tensor<float>({1, 1, 1, 108}));
        for (int cache = 0; cache < 16; ++cache) inputs.push_back(tensor<float>({1, 8, 108, 128}));
        std::vector<const char*> names;
        for (const auto& name : m_names) names.push_back(name.c_str());
        std::vector<const char*> outputNames;
        for (const auto& name : m_outputNames) outputNames.push_back(name.c_str());

        const auto prompt = CohereAsrConfig::promptSequence(CohereAsrConfig::Language::english);
        const int budget = std::min<int>(static_cast<int>(prompt.size()) + kCohereNewTokens, 108);
        std::int32_t current = prompt.front();
        std::size_t generated = 0;
        for (int step = 0; step < budget; ++step) {
            inputs[0].GetTensorMutableData<std::int32_t>()[0] = current;
            inputs[1].GetTensorMutableData<std::int32_t>()[0] = step;
            float* self = inputs[4].GetTensorMutableData<float>();
            for (int i = 0; i < 108; ++i) self[i] = i <= step ? 0.0f : -10000.0f;
            auto outputs = m_decoder.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(),
                                         outputNames.data(), outputNames.size());
            const float* logits = outputs[0].GetTensorData<float>();
            const auto count = outputs[0].GetTensorTypeAndShapeInfo().GetElementCount();
            const auto chosen = static_cast<std::int32_t>(std::max_element(logits, logits + count) - logits);
            for (std::size_t cache = 0; cache < 16; ++cache) inputs[5 + cache] = std::move(outputs[1 + cache]);
            if (step + 1 >= static_cast<int>(prompt.size())) {
                if (chosen == CohereAsrConfig::SpecialTokens::eosToken) break;
                ++generated;
            }
            current = step + 1 < static_cast<int>(prompt.size()) ? prompt[static_cast<std::size_t>(step + 1)] : chosen;
        }
        return generated;
    }

    Ort::Session m_encoder;
    Ort::Session m_decoder;
    std::shared_ptr<const CohereMelSpectrogram> m_mel;
    std::vector<std::string> m_names;
    std::vector<std::string> m_outputNames;
};

// The index of a row's best score, the first of equals; the best kept in a register as the
// engines' own argmax keeps it, so the reference is no slower at this than they are.
std::int64_t bestIndex(const float* row, std::int64_t width)
{
    std::int64_t best = 0;
    float bestScore = row[0];
    for (std::int64_t v = 1; v < width; ++v) {
        if (row[v] > bestScore) {
            bestScore = row[v];
            best = v;
        }
    }
    return best;
}

// The SenseVoice set run directly: the same windows, the features of the set's preprocessor (a
// built-in program, not a graph), ONNX Runtime's Run on the encoder graph, the best token of
// each valid position and the CTC collapse.
class PlainSenseVoiceLoop : PlainRuntime {
public:
    PlainSenseVoiceLoop(const SenseVoiceModels& models, const fs::path& folder)
        : m_models(models), m_encoder(session(folder / "SenseVoiceSmall_int8.mlmodelc"))
    {
    }

    std::size_t transcribe(std::span<const float> audio)
    {
        std::size_t tokens = 0;
        for (std::size_t start = 0; start < audio.size(); start += SenseVoiceConfig::windowSamples) {
            const std::size_t length = std::min<std::size_t>(audio.size() - start, SenseVoiceConfig::windowSamples);
            auto waveform = *MLMultiArray::make({1, static_cast<std::int64_t>(length)}, MLMultiArrayDataType::float32);
            auto* values = static_cast<float*>(waveform->dataPointer());
            for (std::size_t i = 0; i < length; ++i) values[i] = audio[start + i] * SenseVoiceConfig::waveformScale;
            const auto output = m_models.preprocessor->prediction(
                MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(waveform)}}));
            const auto features = (*output)->featureValue("features")->multiArrayValue();
            const std::int64_t frames = std::min<std::int64_t>(features->shape()[1], SenseVoiceConfig::maxFrames);
            const std::int64_t bucket = SenseVoiceConfig::pickBucket(frames);
            const std::int64_t width = SenseVoiceConfig::featureDim;
            auto x = tensor<float>({1, bucket, width});
            std::copy_n(static_cast<const float*>(features->dataPointer()), frames * width, x.GetTensorMutableData<float>());
            Ort::Value inputs[] = {std::move(x), tensor<std::int32_t>({1}, static_cast<std::int32_t>(frames)),
                                   tensor<std::int32_t>({1}, SenseVoiceConfig::defaultLanguage),
                                   tensor<std::int32_t>({1}, SenseVoiceConfig::defaultTextNorm)};
            const char* names[] = {"x", "x_length", "language", "text_norm"};
            const char* outputNames[] = {"logits"};
            auto logits = m_encoder.Run(Ort::RunOptions{nullptr}, names, inputs, 4, outputNames, 1);
            const auto shape = logits[0].GetTensorTypeAndShapeInfo().GetShape();
            const std::int64_t positions = std::min<std::int64_t>(shape[1], frames + SenseVoiceConfig::numQueryTokens);
            const float* data = logits[0].GetTensorData<float>();
            std::int64_t previous = -1;
            for (std::int64_t t = 0; t < positions; ++t) {
                const auto best = bestIndex(data + t * shape[2], shape[2]);
                if (best != SenseVoiceConfig::blankId && best != previous) ++tokens;
                previous = best;
            }
        }
        return tokens;
    }

private:
    const SenseVoiceModels& m_models;
    Ort::Session m_encoder;
};

// The Paraformer set run directly: the same windows and features, Run on the encoder, the firing
// weights and the decoder, the package's integrate-and-fire between them, the best token of each
// fired position.
class PlainParaformerLoop : PlainRuntime {
public:
    PlainParaformerLoop(const ParaformerModels& models, const fs::path& folder)
        : m_models(models), m_encoder(session(folder / "ParaformerEncoder_int8.mlmodelc")), m_alphas(session(folder / "ParaformerCifAlphas.mlmodelc")),
          m_decoder(session(folder / "ParaformerDecoder_int8.mlmodelc"))
    {
    }

    std::size_t transcribe(std::span<const float> audio)
    {
        constexpr std::int64_t width = ParaformerConfig::featureDim;
        constexpr std::int64_t dim = ParaformerConfig::encoderDim;
        std::size_t count = 0;
        for (std::size_t start = 0; start < audio.size(); start += ParaformerConfig::windowSamples) {
            const std::size_t length = std::min<std::size_t>(audio.size() - start, ParaformerConfig::windowSamples);
            auto waveform = *MLMultiArray::make({1, static_cast<std::int64_t>(length)}, MLMultiArrayDataType::float32);
            auto* values = static_cast<float*>(waveform->dataPointer());
            for (std::size_t i = 0; i < length; ++i) values[i] = audio[start + i] * ParaformerConfig::waveformScale;
            const auto output = m_models.preprocessor->prediction(
                MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(waveform)}}));
            const auto features = (*output)->featureValue("features")->multiArrayValue();
            const std::int64_t frames = std::min<std::int64_t>(features->shape()[1], ParaformerConfig::decoderEncFrames);
            const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);
            auto speech = tensor<float>({1, bucket, width});
            std::copy_n(static_cast<const float*>(features->dataPointer()), frames * width, speech.GetTensorMutableData<float>());
            Ort::Value encoderInputs[] = {std::move(speech), tensor<std::int32_t>({1}, static_cast<std::int32_t>(frames))};
            const char* encoderNames[] = {"speech", "speech_lengths"};
            const char* encoderOutputs[] = {"enc_out"};
            auto encoded = m_encoder.Run(Ort::RunOptions{nullptr}, encoderNames, encoderInputs, 2, encoderOutputs, 1);
            const char* alphaNames[] = {"enc_out"};
            const char* alphaOutputs[] = {"alphas"};
            auto alphas = m_alphas.Run(Ort::RunOptions{nullptr}, alphaNames, &encoded[0], 1, alphaOutputs, 1);
            const float* encodedRows = encoded[0].GetTensorData<float>();
            std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames));
            for (std::int64_t i = 0; i < frames; ++i) rows[static_cast<std::size_t>(i)].assign(encodedRows + i * dim, encodedRows + (i + 1) * dim);
            const float* alphaValues = alphas[0].GetTensorData<float>();
            const auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, std::span<const float>(alphaValues, static_cast<std::size_t>(frames)));
            const auto tokens = std::min<std::int64_t>(static_cast<std::int64_t>(fired.embeds.size()), ParaformerConfig::decoderMaxTokens);
            if (tokens == 0) continue;
            auto enc = tensor<float>({1, ParaformerConfig::decoderEncFrames, dim});
            std::copy_n(encodedRows, frames * dim, enc.GetTensorMutableData<float>());
            auto ac = tensor<float>({1, ParaformerConfig::decoderMaxTokens, dim});
            for (std::int64_t i = 0; i < tokens; ++i)
                std::copy_n(fired.embeds[static_cast<std::size_t>(i)].begin(), dim, ac.GetTensorMutableData<float>() + i * dim);
            Ort::Value decoderInputs[] = {std::move(enc), std::move(ac), tensor<std::int32_t>({1}, static_cast<std::int32_t>(frames)),
                                          tensor<std::int32_t>({1}, static_cast<std::int32_t>(tokens))};
            const char* decoderNames[] = {"enc", "ac", "elen", "tn"};
            const char* decoderOutputs[] = {"logits"};
            auto logits = m_decoder.Run(Ort::RunOptions{nullptr}, decoderNames, decoderInputs, 4, decoderOutputs, 1);
            const auto vocabulary = logits[0].GetTensorTypeAndShapeInfo().GetShape()[2];
            const float* scores = logits[0].GetTensorData<float>();
            for (std::int64_t i = 0; i < tokens; ++i) {
                if (bestIndex(scores + i * vocabulary, vocabulary) > ParaformerConfig::eosId) ++count;
            }
        }
        return count;
    }

private:
    const ParaformerModels& m_models;
    Ort::Session m_encoder;
    Ort::Session m_alphas;
    Ort::Session m_decoder;
};

// The Canary set run directly: the engine's overlapping windows, the features of the set's
// preprocessor (a built-in program), Run on the encoder, then per position Run on the decoder over
// the whole sequence and on the projection of its last row, the best token fed back.
class PlainCanaryLoop : PlainRuntime {
public:
    PlainCanaryLoop(const CanaryModels& models, const fs::path& folder)
        : m_models(models), m_encoder(session(folder / "EncoderInt8.mlmodelc")), m_decoder(session(folder / "DecoderInt8.mlmodelc")),
          m_projection(session(folder / "Projection.mlmodelc")),
          m_capacity(m_decoder.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape().back())
    {
    }

    std::size_t transcribe(std::span<const float> audio)
    {
        constexpr std::int64_t hidden = CanaryConfig::encoderHidden;
        constexpr std::int64_t frames = CanaryConfig::encoderFrames;
        std::size_t count = 0;
        for (const std::size_t start : CanaryManager::windowStarts(audio.size())) {
            const std::size_t length = std::min<std::size_t>(audio.size() - start, CanaryConfig::maxSamples);
            auto signal = *MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(start), length, static_cast<float*>(signal->dataPointer()));
            auto samples = *MLMultiArray::make({1}, MLMultiArrayDataType::int32);
            samples->setValue(0, static_cast<double>(length));
            const auto output = m_models.preprocessor->prediction(MLDictionaryFeatureProvider(
                {{"audio_signal", MLFeatureValue::fromMultiArray(signal)}, {"audio_length", MLFeatureValue::fromMultiArray(samples)}}));
            const auto processed = (*output)->featureValue("processed")->multiArrayValue();
            const auto processedLength = (*output)->featureValue("processed_length")->multiArrayValue();
            auto features = tensor<float>({1, CanaryConfig::melDim, processed->shape()[2]});
            std::copy_n(static_cast<const float*>(processed->dataPointer()), processed->count(), features.GetTensorMutableData<float>());
            Ort::Value encoderInputs[] = {std::move(features), tensor<std::int32_t>({1}, static_cast<std::int32_t>((*processedLength)[0]))};
            const char* encoderNames[] = {"features", "features_length"};
            const char* encoderOutputs[] = {"encoder", "encoder_length"};
            auto encoded = m_encoder.Run(Ort::RunOptions{nullptr}, encoderNames, encoderInputs, 2, encoderOutputs, 2);
            const std::int64_t encodedFrames = encoded[0].GetTensorTypeAndShapeInfo().GetShape()[2];
            const float* columns = encoded[0].GetTensorData<float>();
            const std::int64_t valid = std::clamp<std::int64_t>(encoded[1].GetTensorData<std::int32_t>()[0], 1, frames);

            auto embeddings = tensor<float>({1, frames, hidden});
            float* rows = embeddings.GetTensorMutableData<float>();
            for (std::int64_t t = 0; t < std::min(frames, encodedFrames); ++t)
                for (std::int64_t h = 0; h < hidden; ++h) rows[t * hidden + h] = columns[h * encodedFrames + t];
            auto encoderMask = tensor<float>({1, frames});
            std::fill_n(encoderMask.GetTensorMutableData<float>(), valid, 1.0f);
            Ort::Value decoderInputs[] = {tensor<std::int32_t>({1, m_capacity}), tensor<float>({1, m_capacity}), std::move(embeddings),
                                          std::move(encoderMask)};
            auto* ids = decoderInputs[0].GetTensorMutableData<std::int32_t>();
            auto* mask = decoderInputs[1].GetTensorMutableData<float>();
            std::int64_t position = 0;
            for (; position < std::min<std::int64_t>(m_capacity, std::ssize(CanaryConfig::promptEnTranscribePnc)); ++position) {
                ids[position] = CanaryConfig::promptEnTranscribePnc[static_cast<std::size_t>(position)];
                mask[position] = 1.0f;
            }
            auto last = tensor<float>({1, hidden});
            const char* decoderNames[] = {"input_ids", "decoder_mask", "encoder_embeddings", "encoder_mask"};
            const char* decoderOutputs[] = {"decoder"};
            const char* projectionNames[] = {"hidden"};
            const char* projectionOutputs[] = {"logits"};
            for (; position < m_capacity; ++position) {
                auto decoded = m_decoder.Run(Ort::RunOptions{nullptr}, decoderNames, decoderInputs, 4, decoderOutputs, 1);
                std::copy_n(decoded[0].GetTensorData<float>() + (position - 1) * hidden, hidden, last.GetTensorMutableData<float>());
                auto logits = m_projection.Run(Ort::RunOptions{nullptr}, projectionNames, &last, 1, projectionOutputs, 1);
                const auto token = bestIndex(logits[0].GetTensorData<float>(),
                                             static_cast<std::int64_t>(logits[0].GetTensorTypeAndShapeInfo().GetElementCount()));
                if (token == CanaryConfig::eosId) break;
                ++count;
                ids[position] = static_cast<std::int32_t>(token);
                mask[position] = 1.0f;
            }
        }
        return count;
    }

private:
    const CanaryModels& m_models;
    Ort::Session m_encoder;
    Ort::Session m_decoder;
    Ort::Session m_projection;
    std::int64_t m_capacity;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The engine beside its plain loop, run after run in turn, both in this thread's CPU time (one
// intra-op thread everywhere); each run printed, then the medians. The plain loop's sessions open
// only after the engine's memory is read, so they do not count as the engine's growth.
int inTurn(const char* engine, double limit, double seconds, int runs, const Measure& frontEnd, long tenMinutes,
           const std::function<bool()>& engineRun, const std::function<void()>& openPlain,
           const std::function<std::size_t()>& plainRun)
{
    // Memory first: one untimed run of the full length, the allocator as the application has it.
    if (!engineRun()) return 1;
    const long afterFull = peakAnonymousKilobytes();
    openPlain();
    // Then the timing, the allocator keeping freed memory: handing it back and faulting it in
    // again for the next window made either side's time swing by several times with the
    // machine's memory pressure.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::vector<double> ratios;
    std::vector<double> factors;
    for (int i = 0; i < runs; ++i) {
        const auto predictionsBefore = MLModel::totalPredictionTime();
        const auto wallStart = Clock::now();
        double start = threadSeconds();
        if (!engineRun()) return 1;
        const double cpu = threadSeconds() - start;
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        const double inside = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionsBefore).count()
                              * (wall > 0 ? cpu / wall : 1.0);
        start = threadSeconds();
        const std::size_t plainTokens = plainRun();
        const double reference = threadSeconds() - start;
        ratios.push_back(cpu / reference);
        factors.push_back(cpu / seconds);
        std::printf("%s run %d: real-time factor %s (plain loop %s; thread CPU, one thread), outside predictions %s%%, "
                    "engine / plain loop %s (%s %s); %zu tokens by the plain loop\n",
                    engine, i + 1, fixed(cpu / seconds, 4).c_str(), fixed(reference / seconds, 4).c_str(),
                    fixed(100.0 * (cpu - inside) / cpu, 1).c_str(), fixed(cpu / reference, 3).c_str(),
                    cpu / reference <= limit ? "within" : "OVER", fixed(limit, 2).c_str(), plainTokens);
    }
    std::printf("%s median of %d: real-time factor %s, engine / plain loop %s (%s %s); front end %s (%s)\n", engine, runs,
                fixed(median(factors), 4).c_str(), fixed(median(ratios), 3).c_str(), median(ratios) <= limit ? "within" : "OVER",
                fixed(limit, 2).c_str(), fixed(frontEnd.seconds / seconds, 5).c_str(),
                frontEnd.seconds / seconds < 0.01 ? "under 0.01" : "OVER 0.01");
    const benchlines::Printer bench("extra_asr");
    bench.figure(std::string(engine) + "_real_time_factor", median(factors), "x_real_time");
    bench.ratio(std::string(engine) + "_engine", median(ratios), "plain loop", benchlines::atMost(limit));
    bench.figure(std::string(engine) + "_front_end_share", frontEnd.seconds / seconds, "fraction", benchlines::below(0.01));
    std::printf("%s: anonymous memory %ld kB after ten minutes, %ld kB after the full length (%s%%)\n", engine, tenMinutes,
                afterFull,
                fixed(tenMinutes > 0 ? 100.0 * static_cast<double>(afterFull - tenMinutes) / static_cast<double>(tenMinutes) : 0, 1).c_str());
    benchlines::Printer("extra_asr").figure(std::string(engine) + "_memory_growth_after_ten_minutes",
                                          tenMinutes > 0 ? 100.0 * static_cast<double>(afterFull - tenMinutes) / static_cast<double>(tenMinutes) : 0,
                                          "%");
    return 0;
}

// SenseVoice on its real-width set ([1, T, 560] features, [1, T + 4, 25055] logits).
int benchSenseVoice(const std::vector<float>& tenMinutes, const std::vector<float>& full, double seconds, int runs)
{
    const fs::path folder = kRealWidthGraphs / "sensevoice";
    auto models = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8);
    if (!models) return std::fprintf(stderr, "SenseVoice: %s\n", describe(models.error()).c_str()), 1;
    SenseVoiceManager manager(*models);
    if (auto warm = manager.transcribe(tenMinutes); !warm) return std::fprintf(stderr, "SenseVoice: %s\n", warm.error().userMessage().c_str()), 1;
    const long ten = peakAnonymousKilobytes();
    std::optional<PlainSenseVoiceLoop> plain;
    const Measure front = frontEnd(*models->preprocessor, "waveform", full, SenseVoiceConfig::windowSamples, 32768.0f);
    return inTurn("SenseVoice", 1.10, seconds, runs, front, ten, [&] {
        auto text = manager.transcribe(full);
        if (!text) std::fprintf(stderr, "SenseVoice: %s\n", text.error().userMessage().c_str());
        return text.has_value();
    }, [&] { plain.emplace(*models, folder); }, [&] { return plain->transcribe(full); });
}

// Paraformer on its real-width set (560 and 512 wide throughout, [1, 128, 8404] logits).
int benchParaformer(const std::vector<float>& tenMinutes, const std::vector<float>& full, double seconds, int runs)
{
    const fs::path folder = kRealWidthGraphs / "paraformer";
    auto models = ParaformerModels::load(folder, ParaformerPrecision::int8);
    if (!models) return std::fprintf(stderr, "Paraformer: %s\n", describe(models.error()).c_str()), 1;
    ParaformerManager manager(*models);
    if (auto warm = manager.transcribe(tenMinutes); !warm) return std::fprintf(stderr, "Paraformer: %s\n", warm.error().userMessage().c_str()), 1;
    const long ten = peakAnonymousKilobytes();
    std::optional<PlainParaformerLoop> plain;
    const Measure front = frontEnd(*models->preprocessor, "waveform", full, ParaformerConfig::windowSamples, 32768.0f);
    return inTurn("Paraformer", 1.10, seconds, runs, front, ten, [&] {
        auto text = manager.transcribe(full);
        if (!text) std::fprintf(stderr, "Paraformer: %s\n", text.error().userMessage().c_str());
        return text.has_value();
    }, [&] { plain.emplace(*models, folder); }, [&] { return plain->transcribe(full); });
}

// Canary on its real-width set ([1, 240000] audio, [1, 1024, 188] encoder output, a decoder over
// 128 positions, 16,384 logits): every window decodes to the decoder's capacity, the projection run
// at each position, the most a window can take.
int benchCanary(const std::vector<float>& tenMinutes, const std::vector<float>& full, double seconds, int runs)
{
    const fs::path folder = kRealWidthGraphs / "canary";
    auto models = CanaryModels::load(folder, CanaryPrecision::int8);
    if (!models) return std::fprintf(stderr, "Canary: %s\n", describe(models.error()).c_str()), 1;
    const CanaryModels shared = *models;
    CanaryManager manager(std::move(*models),
                          {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
    if (auto warm = manager.transcribe(tenMinutes); !warm) return std::fprintf(stderr, "Canary: %s\n", warm.error().userMessage().c_str()), 1;
    const long ten = peakAnonymousKilobytes();
    std::optional<PlainCanaryLoop> plain;
    const Measure front = frontEnd(*shared.preprocessor, "audio_signal", full, CanaryConfig::maxSamples, 1.0f, "audio_length");
    return inTurn("Canary", 1.20, seconds, runs, front, ten, [&] {
        auto text = manager.transcribe(full);
        if (!text) std::fprintf(stderr, "Canary: %s\n", text.error().userMessage().c_str());
        return text.has_value();
    }, [&] { plain.emplace(shared, folder); }, [&] { return plain->transcribe(full); });
}

int benchCohere(const std::vector<float>& tenMinutes, const std::vector<float>& full, double seconds, int runs)
{
    const fs::path folder = kRealWidthGraphs / "cohere";
    auto models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                             MLComputeUnits::cpuOnly);
    if (!models) return std::fprintf(stderr, "Cohere: %s\n", describe(models.error()).c_str()), 1;
    auto pipeline = CoherePipeline::create(*CohereMelSpectrogram::create(kCohereMel));
    if (!pipeline) return std::fprintf(stderr, "Cohere: %s\n", pipeline.error().userMessage().c_str()), 1;
    const auto run = [&](const std::vector<float>& audio) {
        auto result = (*pipeline)->transcribeLong(audio, *models, CohereAsrConfig::Language::english, kCohereNewTokens, 1.0f, 0);
        if (!result) std::fprintf(stderr, "Cohere: %s\n", describe(result.error()).c_str());
        return result ? result->tokenIds.size() : 0;
    };
    (void)run(tenMinutes);
    const long ten = peakAnonymousKilobytes();
    // The plain loop's own sessions come after the engine's memory is read.
    std::optional<PlainCohereLoop> plain;
    long afterFull = 0;
    const auto mel = *CohereMelSpectrogram::create(kCohereMel);
    std::vector<double> ratios;
    std::vector<double> factors;
    for (int i = 0; i < runs; ++i) {
        std::size_t engineTokens = 0;
        std::size_t plainTokens = 0;
        const auto whole = timed([&] { engineTokens = run(full); });
        if (!plain) {
            afterFull = peakAnonymousKilobytes();
            plain.emplace(folder);
        }
        const auto reference = timed([&] { plainTokens = plain->transcribe(full); });
        const auto frontEnd = timed([&] {
            for (const auto& window : CoherePipeline::windows(full.size()))
                (void)mel->compute(std::span<const float>(full).subspan(window.start, window.end - window.start));
        });
        const double ratio = whole.seconds / reference.seconds;
        ratios.push_back(ratio);
        factors.push_back(whole.seconds / seconds);
        std::printf("Cohere run %d: real-time factor %s (plain loop %s), front end %s (%s), outside predictions %s%%, "
                    "engine / plain loop %s (%s 1.20); %zu tokens after the seams, %zu decoded by the plain loop\n",
                    i + 1, fixed(whole.seconds / seconds, 4).c_str(), fixed(reference.seconds / seconds, 4).c_str(),
                    fixed(frontEnd.seconds / seconds, 5).c_str(), frontEnd.seconds / seconds < 0.01 ? "under 0.01" : "OVER 0.01",
                    fixed(100.0 * (whole.seconds - whole.predictionSeconds) / whole.seconds, 1).c_str(),
                    fixed(ratio, 3).c_str(), ratio <= 1.20 ? "within" : "OVER", engineTokens, plainTokens);
    }
    const long peak = afterFull;
    std::printf("Cohere median of %d: real-time factor %s, engine / plain loop %s (%s 1.20)\n", runs,
                fixed(median(factors), 4).c_str(), fixed(median(ratios), 3).c_str(), median(ratios) <= 1.20 ? "within" : "OVER");
    const benchlines::Printer bench("extra_asr");
    bench.figure("Cohere_real_time_factor", median(factors), "x_real_time");
    bench.ratio("Cohere_engine", median(ratios), "plain loop", benchlines::atMost(1.20));
    std::printf("Cohere: anonymous memory %ld kB after ten minutes, %ld kB after the full length (%s%%)\n", ten, peak,
                fixed(ten > 0 ? 100.0 * static_cast<double>(peak - ten) / static_cast<double>(ten) : 0, 1).c_str());
    bench.figure("Cohere_memory_growth_after_ten_minutes",
                 ten > 0 ? 100.0 * static_cast<double>(peak - ten) / static_cast<double>(ten) : 0, "%");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("extra_asr", kRealWidthGraphs, "real-width graph folder");
    int minutes = 60;
    int runs = 1;
    bool cohereOnly = false;
    bool senseVoiceOnly = false;
    bool paraformerOnly = false;
    bool canaryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--minutes" && i + 1 < argc) minutes = std::max(10, std::atoi(argv[++i]));
        else if (argument == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--cohere-only") cohereOnly = true;
        else if (argument == "--sensevoice-only") senseVoiceOnly = true;
        else if (argument == "--paraformer-only") paraformerOnly = true;
        else if (argument == "--canary-only") canaryOnly = true;
    }
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    MLModel::setIntraOpThreadLimit(1);  // as the plain loop
    const std::vector<float> tenMinutes = speech(10 * 60 * 16000);
    const std::vector<float> full = speech(static_cast<std::size_t>(minutes) * 60 * 16000);
    const double seconds = static_cast<double>(full.size()) / 16000.0;
    if (cohereOnly) return benchCohere(tenMinutes, full, seconds, runs);
    if (senseVoiceOnly) return benchSenseVoice(tenMinutes, full, seconds, runs);
    if (paraformerOnly) return benchParaformer(tenMinutes, full, seconds, runs);
    if (canaryOnly) return benchCanary(tenMinutes, full, seconds, runs);

    if (const int failed = benchSenseVoice(tenMinutes, full, seconds, runs)) return failed;
    if (const int failed = benchParaformer(tenMinutes, full, seconds, runs)) return failed;
    if (const int failed = benchCanary(tenMinutes, full, seconds, runs)) return failed;
    return benchCohere(tenMinutes, full, seconds, runs);
}
