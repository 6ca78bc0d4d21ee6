#include "Inference/ModelFolderCleanup.h"

#include "Inference/PinnedModelStore.h"
#include "Support/AppPaths.h"
#include "Support/Logging.h"

#include <array>

TALLYHOLLOW_LOG(lcLegacyCaptionModelCleanup, "LegacyCaptionModelCleanup")
TALLYHOLLOW_LOG(lcRetiredModelCleanup, "RetiredModelCleanup")

namespace fs = std::filesystem;

namespace {

void removeIfEmpty(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error || it->path().filename() != ".DS_Store") {
            return;
        }
    }
    fs::remove_all(folder, error);
}

// True when the folder was there and is gone now.
std::optional<bool> removeFolder(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return std::nullopt;
    }
    fs::remove_all(folder, error);
    return !error;
}

}  // namespace

namespace LegacyCaptionModelCleanup {

std::optional<fs::path> rootDirectory()
{
    const auto folders = PlatformFolders::fromSystem(AppPaths::processEnvironment());
    if (!folders.applicationSupport) {
        return std::nullopt;
    }
    return *folders.applicationSupport / "Vocalbrook";
}

int sweep(const std::optional<fs::path>& root)
{
    if (!root) {
        return 0;
    }
    const auto models = *root / "Models";
    int removed = 0;
    for (const char* name : {"parakeet-eou-streaming", "nemotron-multilingual", "parakeet-tdt-0.6b-v3"}) {
        const auto result = removeFolder(models / name);
        if (!result) {
            continue;
        }
        if (*result) {
            ++removed;
            qCInfo(lcLegacyCaptionModelCleanup).noquote() << QStringLiteral("legacy_caption_model_removed name=") + name;
        } else {
            qCCritical(lcLegacyCaptionModelCleanup).noquote()
                << QStringLiteral("legacy_caption_model_remove_failed name=") + name;
        }
    }
    removeIfEmpty(models);
    removeIfEmpty(*root);
    return removed;
}

}  // namespace LegacyCaptionModelCleanup

namespace RetiredModelCleanup {

int sweep(const fs::path& pinnedRoot, const fs::path& dataRoot)
{
    const std::array<fs::path, 8> candidates{
        pinnedRoot / "whisper-large-v3-turbo-0f63a7800b00", pinnedRoot / "whisper-large-v3-0f63a7800b00",
        pinnedRoot / "whisper-large-v2-0f63a7800b00",       pinnedRoot / "whisper-small-0f63a7800b00",
        pinnedRoot / "whisper-base-0f63a7800b00",           pinnedRoot / "whisper-tiny-0f63a7800b00",
        pinnedRoot / "parakeet-tdt-v3-7dd20fe6b179",        dataRoot / "whisperkit-models"};
    int removed = 0;
    for (const auto& candidate : candidates) {
        const auto result = removeFolder(candidate);
        if (!result) {
            continue;
        }
        const auto name = QString::fromStdString(candidate.filename().string());
        if (*result) {
            ++removed;
            qCInfo(lcRetiredModelCleanup).noquote() << "retired_model_removed name=" + name;
        } else {
            qCCritical(lcRetiredModelCleanup).noquote() << "retired_model_remove_failed name=" + name;
        }
    }
    PinnedModelStore::removeAbandonedStaging(pinnedRoot);
    return removed;
}

}  // namespace RetiredModelCleanup
