#pragma once

#include "Inference/PinnedModelRuntime.h"

#include "ScriptedAsrModels.h"
#include "TemporaryFolder.h"

#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <functional>

// A pinned runtime that "installs" a scripted ultra set already on disk, offline, as the real one
// switches the hub offline before it looks anything up.
class FakePinnedRuntime final : public PinnedModelRuntime {
public:
    FakePinnedRuntime()
    {
        std::filesystem::create_directories(m_install / "models");
        std::filesystem::copy(builtSet(), m_install / "models" / "parakeet-ultra", std::filesystem::copy_options::recursive);
    }

    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID,
                                                                            ProgressHandler onProgress) override
    {
        vocalbrook::ModelHub::setOfflineMode(true);
        ++installs;
        lastStableID = stableID;
        if (onProgress) onProgress(0.5);
        // The real install downloads: let the event loop turn so joined callers queue behind it.
        QTimer timer;
        timer.start(20);
        co_await timer;
        if (failWith) co_return std::unexpected(*failWith);
        ModelManifest::Model model;
        model.stableID = stableID;
        model.runtime.path = runtimePath;
        co_return PinnedInstall{std::move(model), m_install.path()};
    }

    const std::filesystem::path& installFolder() const { return m_install.path(); }

    int installs = 0;
    std::string lastStableID;
    std::optional<std::string> runtimePath = "models/parakeet-ultra";
    std::optional<PinnedModelStoreError> failWith;

private:
    // The scripted set is built once per process (four python runs) and copied per install.
    static const std::filesystem::path& builtSet()
    {
        static TemporaryFolder folder;
        static const std::filesystem::path set = [] {
            const std::filesystem::path path = folder / "parakeet-ultra";
            vocalbrook::testing::writeScriptedModelSet(
                path, vocalbrook::AsrModelVersion::ultra, {},
                vocalbrook::testing::scriptedVocabulary(vocalbrook::AsrModelVersion::ultra,
                                                        {{11, "\u2581Hel"}, {12, "lo"}, {13, "?"}, {14, "\u2581again"}}));
            return path;
        }();
        return set;
    }

    TemporaryFolder m_install;
};
