#include "Diarization/PinnedBrookVAD.h"

#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <qcoro/qcorofuture.h>

#include <QPromise>

#include <cmath>

TALLYHOLLOW_LOG(brookVadLog, "BrookVAD")

std::shared_ptr<PinnedBrookVAD> PinnedBrookVAD::make(float threshold, std::shared_ptr<PinnedModelRuntime> runtime)
{
    return std::shared_ptr<PinnedBrookVAD>(new PinnedBrookVAD(threshold, std::move(runtime)));
}

PinnedBrookVAD::PinnedBrookVAD(float threshold, std::shared_ptr<PinnedModelRuntime> runtime)
    : m_threshold(threshold), m_runtime(std::move(runtime))
{
    m_waiters.setMaxThreadCount(64);
}

PinnedBrookVAD::~PinnedBrookVAD() = default;

int PinnedBrookVAD::modelLoads() const
{
    const std::lock_guard lock(m_loadLock);
    return m_modelLoads;
}

PinnedBrookVAD::LoadStep PinnedBrookVAD::nextLoadStep()
{
    const std::lock_guard lock(m_loadLock);
    if (m_manager) return {m_manager, {}, {}};
    if (m_loadingTask) return {nullptr, *m_loadingTask, {}};
    auto promise = std::make_shared<std::promise<LoadOutcome>>();
    m_loadingTask = promise->get_future().share();
    return {nullptr, *m_loadingTask, std::move(promise)};
}

void PinnedBrookVAD::commitLoaded(const Detector& detector)
{
    {
        const std::lock_guard lock(m_loadLock);
        m_manager = detector;
        m_loadingTask.reset();
        ++m_modelLoads;
    }
    qCInfo(brookVadLog).noquote() << QString::asprintf("VAD model loaded (threshold: %f)", static_cast<double>(m_threshold));
}

void PinnedBrookVAD::forgetFailedLoad()
{
    const std::lock_guard lock(m_loadLock);
    m_loadingTask.reset();
}

QCoro::Task<PinnedBrookVAD::LoadOutcome> PinnedBrookVAD::load(std::weak_ptr<PinnedBrookVAD> service, float threshold,
                                                              std::shared_ptr<PinnedModelRuntime> runtime)
{
    auto installing = runtime->install(std::string(pinnedModelID), {});
    auto installed = co_await std::move(installing);
    LoadOutcome outcome;
    if (!installed) {
        outcome.value = std::unexpected(VoiceActivityFailure{installed.error()});
    } else if (!installed->model.runtime.path) {
        outcome.value = std::unexpected(VoiceActivityFailure{PinnedModelStoreError::invalidInstallation("VAD runtime path is missing")});
    } else {
        const std::filesystem::path modelPath = installed->folder / *installed->model.runtime.path;
        auto loading = runOnWorker([modelPath, threshold]() -> LoadOutcome {
            vocalbrook::MLModelConfiguration configuration;
            configuration.computeUnits = vocalbrook::MLComputeUnits::cpuAndNeuralEngine;
            auto model = vocalbrook::MLModel::load(modelPath, configuration);
            if (!model) return {std::unexpected(VoiceActivityFailure{DiarizationEngineError{model.error().userMessage()}})};
            vocalbrook::VadConfig config;
            config.defaultThreshold = threshold;
            config.debugMode = false;
            config.computeUnits = vocalbrook::MLComputeUnits::cpuAndNeuralEngine;
            return {std::make_shared<vocalbrook::VadManager>(config, std::move(*model))};
        });
        outcome = co_await loading;
    }
    if (const auto alive = service.lock()) {
        if (outcome.value) alive->commitLoaded(*outcome.value);
        else alive->forgetFailedLoad();
    }
    co_return outcome;
}

QCoro::Task<PinnedBrookVAD::LoadOutcome> PinnedBrookVAD::detector()
{
    LoadStep step = nextLoadStep();
    if (step.detector) co_return LoadOutcome{step.detector};
    if (step.toFulfil) {
        auto loading = load(weak_from_this(), m_threshold, m_runtime);
        LoadOutcome outcome = co_await std::move(loading);
        step.toFulfil->set_value(outcome);
        co_return outcome;
    }
    // Another caller runs the load: wait for it off the event loop.
    auto promise = std::make_shared<QPromise<LoadOutcome>>();
    QFuture<LoadOutcome> waited = promise->future();
    promise->start();
    m_waiters.start([promise, pending = step.pending]() {
        promise->addResult(pending.get());
        promise->finish();
    });
    LoadOutcome outcome = co_await waited;
    co_return outcome;
}

QCoro::Task<std::expected<VadSegmentMap, VoiceActivityFailure>> PinnedBrookVAD::detectSpeech(std::vector<float> samples)
{
    const auto self = shared_from_this();
    auto getting = detector();
    auto loaded = co_await std::move(getting);
    if (!loaded.value) co_return std::unexpected(loaded.value.error());
    const Detector detector = *loaded.value;
    auto processing = runOnWorker([manager = detector, samples = std::move(samples)]() { return manager->process(samples); });
    auto results = co_await processing;
    if (!results) co_return std::unexpected(VoiceActivityFailure{results.error()});
    std::vector<float> probabilities;
    probabilities.reserve(results->size());
    for (const auto& result : *results) probabilities.push_back(result.probability);
    co_return buildSegmentMap(probabilities, m_threshold);
}

QCoro::Task<std::expected<std::pair<vocalbrook::VadStreamState, std::optional<vocalbrook::VadStreamEvent>>, VoiceActivityFailure>>
PinnedBrookVAD::processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state)
{
    const auto self = shared_from_this();
    auto getting = detector();
    auto loaded = co_await std::move(getting);
    if (!loaded.value) co_return std::unexpected(loaded.value.error());
    const Detector detector = *loaded.value;
    auto stepping = runOnWorker([manager = detector, chunk = std::move(chunk), state]() {
        return manager->processStreamingChunk(chunk, state, vocalbrook::VadSegmentationConfig::defaultConfig(), true, 2);
    });
    auto stepped = co_await stepping;
    if (!stepped) co_return std::unexpected(VoiceActivityFailure{stepped.error()});
    co_return std::pair{stepped->state, stepped->event};
}

std::vector<SpeechRegion> PinnedBrookVAD::mergeCloseRegions(const std::vector<SpeechRegion>& regions, double maxGap)
{
    std::vector<SpeechRegion> merged;
    for (const auto& region : regions) {
        if (!merged.empty() && region.start - merged.back().end < maxGap) merged.back().end = region.end;
        else merged.push_back(region);
    }
    return merged;
}

VadSegmentMap PinnedBrookVAD::buildSegmentMap(const std::vector<float>& probabilities, float threshold)
{
    const std::size_t n = probabilities.size();
    const auto timeOf = [](std::size_t chunk) { return static_cast<double>(chunk) * chunkSeconds; };
    std::vector<SpeechRegion> regions;
    // The chunk where the current run of speech began; a plain pair rather than an optional,
    // which GCC's optimiser wrongly reports as maybe-uninitialised.
    bool inSpeech = false;
    std::size_t openedAt = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool speech = threshold <= probabilities[i];  // false for NaN
        if (speech && !inSpeech) {
            inSpeech = true;
            openedAt = i;
        }
        if (!speech && inSpeech) {
            regions.push_back({timeOf(openedAt), timeOf(i)});
            inSpeech = false;
        }
    }
    if (inSpeech) regions.push_back({timeOf(openedAt), timeOf(n)});
    regions = mergeCloseRegions(regions, 0.3);
    std::erase_if(regions, [](const SpeechRegion& region) { return region.end - region.start < 0.15; });

    double speech = 0.0;
    for (const auto& region : regions) speech += region.end - region.start;
    const double total = timeOf(n);
    const double trimRatio = total > 0.0 ? 1.0 - speech / total : 0.0;
    qCInfo(brookVadLog).noquote() << QString::asprintf("vad_extract regions=%ld speech=%.1fs total=%.1fs trimRatio=%.2f",
                                                       long(regions.size()), speech, total, trimRatio);
    VadSegmentMap map{std::move(regions), 16000};
    if (!map.segments.empty()) {
        const double probe = speech * 0.5;
        const double mapped = map.remap(probe);
        const bool inside = std::any_of(map.segments.begin(), map.segments.end(), [mapped](const SpeechRegion& region) {
            return region.start <= mapped && mapped <= region.end;
        });
        if (!inside) {
            qCCritical(brookVadLog).noquote()
                << QString::asprintf("vad_roundtrip_drift probe=%.3fs mapped=%.3fs — VadSegmentMap may be inconsistent", probe, mapped);
        }
    }
    return map;
}
