#pragma once

#include "Inference/PinnedModelRuntime.h"

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>
#include <map>

// The pinned-model installer over a folder of stand-in models: each stable ID names an install
// folder and the manifest's runtime path (absent to test a broken manifest). Installing takes a
// moment on the event loop, as a real install would, so concurrent callers overlap.
class StandInPinnedRuntime final : public PinnedModelRuntime {
public:
    struct Entry {
        std::filesystem::path folder;
        std::optional<std::string> runtimePath;
    };

    void add(const std::string& stableID, Entry entry) { m_entries[stableID] = std::move(entry); }
    void failNextInstalls(int count) { m_failures = count; }
    int installs() const noexcept { return m_installs; }

    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID,
                                                                            ProgressHandler /*onProgress*/) override
    {
        ++m_installs;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (m_failures > 0) {
            --m_failures;
            co_return std::unexpected(PinnedModelStoreError::modelUnavailable(stableID));
        }
        const auto found = m_entries.find(stableID);
        if (found == m_entries.end()) co_return std::unexpected(PinnedModelStoreError::modelUnavailable(stableID));
        PinnedInstall installed;
        installed.model.stableID = stableID;
        installed.model.runtime.path = found->second.runtimePath;
        installed.folder = found->second.folder;
        co_return installed;
    }

private:
    std::map<std::string, Entry> m_entries;
    std::atomic<int> m_installs = 0;
    int m_failures = 0;
};
