#pragma once

#include "Support/SingleFlight.h"

#include <Vocalbrook/VAD/VadManager.h>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The application's voice-activity service as the caption helpers use it: one lazily loaded
// model shared by every caller, and the streaming step with the default segmentation settings
// and times in seconds.
class BrookVAD {
public:
    virtual ~BrookVAD() = default;
    virtual QCoro::Task<std::expected<void, vocalbrook::VadError>> ensureLoaded() = 0;
    virtual QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
    processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state, int timeResolution) = 0;
};

// Over the speech package's VadManager; the streaming step runs on a worker thread.
class VadManagerBrookVAD final : public BrookVAD {
public:
    using Loader = std::function<std::expected<std::shared_ptr<vocalbrook::VadManager>, vocalbrook::VadError>()>;

    explicit VadManagerBrookVAD(Loader loader);

    QCoro::Task<std::expected<void, vocalbrook::VadError>> ensureLoaded() override;
    QCoro::Task<std::expected<vocalbrook::VadStreamResult, vocalbrook::VadError>>
    processStreamingChunk(std::vector<float> chunk, vocalbrook::VadStreamState state, int timeResolution) override;

    int loadCount() const noexcept { return m_loads; }

private:
    Loader m_loader;
    SingleFlight m_load;
    std::shared_ptr<vocalbrook::VadManager> m_manager;
    std::optional<vocalbrook::VadError> m_loadError;
    int m_loads = 0;
};
