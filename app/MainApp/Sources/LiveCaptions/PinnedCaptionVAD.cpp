#include "LiveCaptions/PinnedCaptionVAD.h"

#include "Diarization/PinnedBrookVAD.h"
#include "Support/WorkerThreads.h"

#include <Vocalbrook/Shared/MLModel.h>

#include <qcoro/qcorofuture.h>

PinnedCaptionVAD::PinnedCaptionVAD(float threshold, std::shared_ptr<PinnedModelRuntime> runtime)
    : m_threshold(threshold)
    , m_runtime(std::move(runtime))
{
}

QCoro::Task<> PinnedCaptionVAD::load()
{
    const auto loaded = m_loaded;  // outlives this object if it goes while loading
    auto installing = m_runtime->install(std::string(PinnedBrookVAD::pinnedModelID), {});
    const auto installed = co_await std::move(installing);
    if (!installed) {
        m_loadError = vocalbrook::VadError{vocalbrook::VadError::Kind::modelLoadingFailed, installed.error().userMessage(), {}};
        co_return;
    }
    if (!installed->model.runtime.path) {
        m_loadError = vocalbrook::VadError{vocalbrook::VadError::Kind::modelLoadingFailed, "VAD runtime path is missing", {}};
        co_return;
    }
    const std::filesystem::path modelPath = installed->folder / *installed->model.runtime.path;
    struct Outcome {
        std::shared_ptr<vocalbrook::VadManager> manager;
        std::string failure;
    };
    auto loading = runOnWorker([modelPath, threshold = m_threshold]() -> Outcome {
        vocalbrook::MLModelConfiguration configuration;
        configuration.computeUnits = vocalbrook::MLComputeUnits::cpuAndNeuralEngine;
        auto model = vocalbrook::MLModel::load(modelPath, configuration);
        if (!model) return {nullptr, model.error().userMessage()};
        vocalbrook::VadConfig config;
        config.defaultThreshold = threshold;
        config.computeUnits = configuration.computeUnits;
        return {std::make_shared<vocalbrook::VadManager>(config, std::move(*model)), {}};
    });
    Outcome outcome = co_await std::move(loading);
    if (!outcome.manager) {
        m_loadError = vocalbrook::VadError{vocalbrook::VadError::Kind::modelLoadingFailed, outcome.failure, {}};
        co_return;
    }
    m_loadError.reset();
    loaded->manager = std::move(outcome.manager);
}

QCoro::Task<std::expected<void, vocalbrook::VadError>> PinnedCaptionVAD::ensureLoaded()
{
    if (!m_loaded->manager) {
        auto joined = m_load.run([this]() -> QCoro::Task<> {
            auto loading = load();
            co_await std::move(loading);
        });
        co_await std::move(joined);
    }
    if (!m_loaded->manager) {
        co_return std::unexpected(m_loadError.value_or(vocalbrook::VadError::of(vocalbrook::VadError::Kind::notInitialized)));
    }
    co_return std::expected<void, vocalbrook::VadError>{};
}

QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
PinnedCaptionVAD::processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state, int timeResolution)
{
    auto ready = ensureLoaded();
    const auto loaded = co_await std::move(ready);
    if (!loaded) co_return std::unexpected(loaded.error());
    auto stepping = runOnWorker([manager = m_loaded->manager, chunk = std::move(chunk), state, timeResolution] {
        return manager->processStreamingChunk(chunk, state, vocalbrook::VadSegmentationConfig::defaultConfig(), true,
                                              timeResolution);
    });
    co_return co_await std::move(stepping);
}
