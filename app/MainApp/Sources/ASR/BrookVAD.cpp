#include "ASR/BrookVAD.h"

#include "Support/WorkerThreads.h"

#include <qcoro/qcorofuture.h>

VadManagerBrookVAD::VadManagerBrookVAD(Loader loader) : m_loader(std::move(loader)) { }

QCoro::Task<std::expected<void, vocalbrook::VadError>> VadManagerBrookVAD::ensureLoaded()
{
    if (!m_manager) {
        auto joined = m_load.run([this]() -> QCoro::Task<> {
            ++m_loads;
            auto loading = runOnWorker(m_loader);
            auto loaded = co_await loading;
            if (loaded) {
                m_manager = std::move(*loaded);
                m_loadError.reset();
            } else {
                m_loadError = loaded.error();
            }
        });
        co_await std::move(joined);
    }
    if (!m_manager) co_return std::unexpected(m_loadError.value_or(vocalbrook::VadError::of(vocalbrook::VadError::Kind::notInitialized)));
    co_return std::expected<void, vocalbrook::VadError>{};
}

QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
VadManagerBrookVAD::processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state, int timeResolution)
{
    auto ready = ensureLoaded();
    auto loaded = co_await std::move(ready);
    if (!loaded) co_return std::unexpected(loaded.error());
    auto stepping = runOnWorker([manager = m_manager, chunk = std::move(chunk), state, timeResolution] {
        return manager->processStreamingChunk(chunk, state, vocalbrook::VadSegmentationConfig::defaultConfig(), true,
                                              timeResolution);
    });
    co_return co_await stepping;
}
