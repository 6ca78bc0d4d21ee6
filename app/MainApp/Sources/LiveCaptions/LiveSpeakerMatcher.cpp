#include "LiveCaptions/LiveSpeakerMatcher.h"

#include "Naming/Voices/SpeakerMatcher.h"
#include "LiveCaptions/CaptionText.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <Vocalbrook/Diarizer/Core/DiarizerModels.h>
#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/MLModel.h>

#include <qcoro/qcorofuture.h>

#include <QUuid>

#include <algorithm>
#include <ranges>

TALLYHOLLOW_LOG(liveSpeakerMatcherLog, "LiveSpeakerMatcher")

using vocalbrook::MLFeatureValue;
using vocalbrook::MLModel;
using vocalbrook::MLMultiArray;
using vocalbrook::MLMultiArrayDataType;

struct LiveSpeakerMatcher::LoadedModels {
    std::shared_ptr<MLModel> fbank;
    std::shared_ptr<MLModel> embedding;
    std::int64_t maskLength = 0;
};

namespace {

// A failed load's outcome, or the models and, on a first load, the mask length to cache.
struct LoadOutcome {
    std::expected<std::shared_ptr<const LiveSpeakerMatcher::LoadedModels>, LiveSpeakerMatcherError> models;
    std::optional<std::int64_t> derivedFrameCount;
};

LiveSpeakerMatcherError loadFailed(const vocalbrook::MLModelError& error)
{
    return {LiveSpeakerMatcherError::Kind::modelLoadFailed, error.userMessage()};
}

// The declared shape with open sizes filled: the last from `last`, the others 1.
std::vector<std::int64_t> concreteShape(const vocalbrook::MLFeatureDescription* feature, std::int64_t last,
                                        std::size_t defaultRank)
{
    std::vector<std::int64_t> shape = feature ? feature->shape : std::vector<std::int64_t>{};
    if (shape.empty()) shape.assign(defaultRank, 1);
    for (auto& size : shape) size = size >= 1 ? size : 1;
    if (shape.back() < last) shape.back() = last;
    return shape;
}

// 256 zeros when the mask is too quiet or the model gives no embedding.
std::expected<std::vector<float>, std::string> embedding(const LiveSpeakerMatcher::LoadedModels& models,
                                                         const std::vector<float>& audio)
{
    const std::vector<float> zeros(LiveSpeakerMatcher::embeddingSize, 0.0f);
    if (double(models.maskLength) < LiveSpeakerMatcher::minimumActivity || audio.empty()) return zeros;
    // The first 10 s; shorter audio is repeated to fill the window.
    std::vector<float> window(std::size_t(LiveSpeakerMatcher::windowSamples));
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = audio[i % audio.size()];

    const auto* audioInput = models.fbank->modelDescription().input("audio");
    auto audioArray = MLMultiArray::make(concreteShape(audioInput, LiveSpeakerMatcher::windowSamples, 3), MLMultiArrayDataType::float32);
    if (!audioArray) return std::unexpected(audioArray.error().userMessage());
    (*audioArray)->resetData(0.0);
    const std::int64_t copied = std::min<std::int64_t>((*audioArray)->count(), LiveSpeakerMatcher::windowSamples);
    for (std::int64_t i = 0; i < copied; ++i) (*audioArray)->setValue(i, window[std::size_t(i)]);
    const vocalbrook::MLDictionaryFeatureProvider fbankInput({{"audio", MLFeatureValue::fromMultiArray(*audioArray)}});
    auto fbank = models.fbank->prediction(fbankInput);
    if (!fbank) return std::unexpected(fbank.error().userMessage());
    const auto features = (*fbank)->featureValue("fbank_features");
    if (!features || !features->multiArrayValue()) return std::unexpected(std::string("The FBank model gave no fbank_features."));

    const auto* weightsInput = models.embedding->modelDescription().input("weights");
    auto weights = MLMultiArray::make(concreteShape(weightsInput, models.maskLength, 2), MLMultiArrayDataType::float32);
    if (!weights) return std::unexpected(weights.error().userMessage());
    (*weights)->resetData(0.0);
    for (std::int64_t i = 0; i < std::min((*weights)->count(), models.maskLength); ++i) (*weights)->setValue(i, 1.0);
    const vocalbrook::MLDictionaryFeatureProvider embeddingInput(
        {{"fbank_features", *features}, {"weights", MLFeatureValue::fromMultiArray(*weights)}});
    auto output = models.embedding->prediction(embeddingInput);
    if (!output) return std::unexpected(output.error().userMessage());
    const auto value = (*output)->featureValue("embedding");
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) return zeros;
    std::vector<float> result(std::size_t(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) result[std::size_t(i)] = float((*array)[i]);
    return result;
}

std::optional<std::int64_t> fromShape(const std::vector<std::int64_t>& shape)
{
    if (shape.size() == 3) return shape[1];
    if (shape.size() == 2) return shape[0];
    return std::nullopt;
}

// The shape an output takes in one prediction over zeros of the first input's shape.
std::vector<std::int64_t> predictedShape(const MLModel& model, const std::string& output)
{
    const auto& inputs = model.modelDescription().inputs;
    if (inputs.empty() || inputs.front().shape.empty()) return {};
    std::vector<std::int64_t> shape = inputs.front().shape;
    for (auto& size : shape) size = std::max<std::int64_t>(size, 1);
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    if (!array) return {};
    (*array)->resetData(0.0);
    const vocalbrook::MLDictionaryFeatureProvider input({{inputs.front().name, MLFeatureValue::fromMultiArray(*array)}});
    auto result = model.prediction(input);
    if (!result) return {};
    const auto value = (*result)->featureValue(output);
    const auto values = value ? value->multiArrayValue() : nullptr;
    return values ? values->shape() : std::vector<std::int64_t>{};
}

}  // namespace

std::string LiveSpeakerMatcherError::userMessage() const
{
    switch (kind) {
    case Kind::modelLoadFailed:
        return detail.empty() ? std::string("The speaker model could not be loaded.") : detail;
    case Kind::modelShapeUnavailable:
        return "The speaker model's mask length could not be found.";
    case Kind::installFailed:
        return install ? install->userMessage() : detail;
    }
    return detail;
}

QCoro::Task<std::expected<void, LiveSpeakerMatcherError>> DisabledLiveSpeakerMatcher::prepare()
{
    co_return std::expected<void, LiveSpeakerMatcherError>{};
}

QCoro::Task<std::optional<std::string>> DisabledLiveSpeakerMatcher::match(std::vector<float>)
{
    co_return std::nullopt;
}

std::string LiveSpeakerMatcher::frameCountKey()
{
    return "LiveSpeakerMatcher.weSpeakerFrameCount." + std::string(vocalbrook::ModelNames::Diarizer::segmentationFile);
}

std::shared_ptr<LiveSpeakerMatcher> LiveSpeakerMatcher::make(std::shared_ptr<SpeakerMatcher> speakerMatcher,
                                                             std::shared_ptr<PinnedModelRuntime> runtime,
                                                             ReadCachedFrameCount readCachedFrameCount,
                                                             WriteCachedFrameCount writeCachedFrameCount)
{
    return std::shared_ptr<LiveSpeakerMatcher>(new LiveSpeakerMatcher(std::move(speakerMatcher), std::move(runtime),
                                                                      std::move(readCachedFrameCount),
                                                                      std::move(writeCachedFrameCount)));
}

LiveSpeakerMatcher::LiveSpeakerMatcher(std::shared_ptr<SpeakerMatcher> speakerMatcher, std::shared_ptr<PinnedModelRuntime> runtime,
                                       ReadCachedFrameCount readCachedFrameCount, WriteCachedFrameCount writeCachedFrameCount)
    : m_speakerMatcher(std::move(speakerMatcher))
    , m_runtime(std::move(runtime))
    , m_readCachedFrameCount(std::move(readCachedFrameCount))
    , m_writeCachedFrameCount(std::move(writeCachedFrameCount))
{
}

std::expected<std::filesystem::path, PinnedModelStoreError> LiveSpeakerMatcher::compiledModelURL(std::string_view name,
                                                                                                 const PinnedInstall& install)
{
    for (const auto& artifact : install.model.artifacts) {
        std::filesystem::path relative;
        for (const auto piece : std::views::split(std::string_view(artifact.sourcePath), '/')) {
            const std::string_view text(piece.begin(), piece.end());
            if (text.empty()) continue;
            relative /= std::string(text);
            if (text == name) return install.folder / relative;
        }
    }
    return std::unexpected(PinnedModelStoreError::invalidInstallation(std::string(name) + " is not listed in the pinned model manifest"));
}

std::optional<std::int64_t> LiveSpeakerMatcher::maskFrameCount(const MLModel& segmentation)
{
    const auto& outputs = segmentation.modelDescription().outputs;
    const vocalbrook::MLFeatureDescription* chosen = segmentation.modelDescription().output("segments");
    if (!chosen) chosen = segmentation.modelDescription().output("log_probs");
    if (!chosen && !outputs.empty()) chosen = &outputs.front();
    if (!chosen) return std::nullopt;
    if (auto count = fromShape(chosen->shape)) return count;
    return fromShape(predictedShape(segmentation, chosen->name));
}

QCoro::Task<std::expected<void, LiveSpeakerMatcherError>> LiveSpeakerMatcher::prepare()
{
    if (m_loaded) co_return std::expected<void, LiveSpeakerMatcherError>{};
    auto joined = m_load.run([self = shared_from_this()]() -> QCoro::Task<> {
        auto loading = self->runLoad();
        co_await std::move(loading);
    });
    co_await std::move(joined);
    // A caller that joined a running load sees the models that load stored.
    if (m_loaded) co_return std::expected<void, LiveSpeakerMatcherError>{};
    co_return std::unexpected(m_lastLoadError.value_or(LiveSpeakerMatcherError{}));
}

QCoro::Task<> LiveSpeakerMatcher::runLoad()
{
    ++m_loadsStarted;
    m_lastLoadError.reset();
    auto installing = m_runtime->install(std::string(pinnedModelID), {});
    const auto installed = co_await std::move(installing);
    if (!installed) {
        m_lastLoadError = LiveSpeakerMatcherError{LiveSpeakerMatcherError::Kind::installFailed, {}, installed.error()};
        co_return;
    }
    // Both are resolved even when the segmentation model is not needed.
    const auto segmentationURL = compiledModelURL(segmentationName, *installed);
    const auto embeddingURL = segmentationURL ? compiledModelURL(embeddingName, *installed) : segmentationURL;
    const auto fbankURL = embeddingURL ? compiledModelURL(fbankName, *installed) : embeddingURL;
    if (!fbankURL) {
        m_lastLoadError = LiveSpeakerMatcherError{LiveSpeakerMatcherError::Kind::installFailed, {}, fbankURL.error()};
        co_return;
    }
    std::optional<std::int64_t> cached = m_readCachedFrameCount ? m_readCachedFrameCount() : std::nullopt;
    if (cached && *cached <= 0) cached.reset();
    auto loading = runOnWorker([segmentation = *segmentationURL, embedding = *embeddingURL, fbank = *fbankURL, cached] {
        const auto configuration = vocalbrook::DiarizerModels::defaultConfiguration();
        LoadOutcome outcome;
        auto models = std::make_shared<LiveSpeakerMatcher::LoadedModels>();
        if (cached) {
            auto embeddingModel = MLModel::load(embedding, configuration);
            if (!embeddingModel) return LoadOutcome{std::unexpected(loadFailed(embeddingModel.error())), {}};
            models->embedding = *embeddingModel;
            models->maskLength = *cached;
        } else {
            auto pair = vocalbrook::DiarizerModels::load(segmentation, embedding, configuration);
            if (!pair) {
                return LoadOutcome{std::unexpected(LiveSpeakerMatcherError{LiveSpeakerMatcherError::Kind::modelLoadFailed,
                                                                           vocalbrook::userMessage(pair.error())}),
                                   {}};
            }
            const auto length = maskFrameCount(*pair->segmentationModel);
            if (!length) {
                return LoadOutcome{std::unexpected(LiveSpeakerMatcherError{LiveSpeakerMatcherError::Kind::modelShapeUnavailable, {}}), {}};
            }
            models->embedding = pair->embeddingModel;
            models->maskLength = *length;
            outcome.derivedFrameCount = *length;
        }
        auto fbankModel = MLModel::load(fbank, configuration);
        if (!fbankModel) return LoadOutcome{std::unexpected(loadFailed(fbankModel.error())), {}};
        models->fbank = *fbankModel;
        outcome.models = std::shared_ptr<const LiveSpeakerMatcher::LoadedModels>(std::move(models));
        return outcome;
    });
    auto outcome = co_await std::move(loading);
    if (!outcome.models) {
        m_lastLoadError = outcome.models.error();
        co_return;
    }
    if (outcome.derivedFrameCount) {
        if (m_writeCachedFrameCount) m_writeCachedFrameCount(*outcome.derivedFrameCount);
        qCInfo(liveSpeakerMatcherLog).noquote()
            << "WeSpeaker loaded for live matching (first-launch, derived frameCount=" + QString::number(*outcome.derivedFrameCount) + ")";
    } else {
        qCInfo(liveSpeakerMatcherLog).noquote()
            << "WeSpeaker loaded for live matching (cached frameCount=" + QString::number(*cached) + ", segmentation skipped)";
    }
    m_loaded = *outcome.models;
}

QCoro::Task<std::optional<std::string>> LiveSpeakerMatcher::match(std::vector<float> audio)
{
    auto preparing = prepare();
    const auto prepared = co_await std::move(preparing);
    if (!prepared) {
        qCCritical(liveSpeakerMatcherLog).noquote()
            << "model load failed, falling back to channel default: " + captiontext::q(prepared.error().userMessage());
        co_return std::nullopt;
    }
    if (!m_loaded) co_return std::nullopt;
    struct Answer {
        std::optional<std::string> name;
        std::optional<std::string> failure;
    };
    auto matching = runOnWorker([models = m_loaded, matcher = m_speakerMatcher, audio = std::move(audio)]() -> Answer {
        auto vector = embedding(*models, audio);
        if (!vector) return {std::nullopt, vector.error()};
        if (vector->empty() || std::ranges::all_of(*vector, [](float value) { return value == 0.0f; })) return {};
        const std::string key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        const auto result = matcher->matchVerbose({{key, *vector}}, {}, 3);
        const auto found = result.find(key);
        if (found == result.end() || found->second.assignedName == key) return {};
        return {found->second.assignedName, std::nullopt};
    });
    const Answer answer = co_await std::move(matching);
    if (answer.failure) {
        qCCritical(liveSpeakerMatcherLog).noquote() << "embedding extraction failed: " + captiontext::q(*answer.failure);
        co_return std::nullopt;
    }
    co_return answer.name;
}
