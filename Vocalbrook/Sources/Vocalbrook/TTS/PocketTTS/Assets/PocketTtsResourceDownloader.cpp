#include "PocketTtsResourceDownloader.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/HFClient.h>
#include <Vocalbrook/Shared/Download/ModelCache.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/Repo.h>
#include <Vocalbrook/TTS/Shared/TtsCacheDirectory.h>

#include <ranges>

namespace vocalbrook::PocketTtsResourceDownloader {

namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;

AppLogger logger()
{
    return AppLogger("PocketTtsResourceDownloader");
}

constexpr std::string_view repositoryPath = "BrookInference/pocket-tts-coreml";

DownloadConfig downloadConfig()
{
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1'048'576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

std::set<std::string> requiredSet(PocketTtsPrecision precision, PocketTtsModelPlacement placement)
{
    return Names::requiredModels(precision, placement);
}

struct FetchLines {
    std::string description;
    std::string before;  // empty: none
    std::function<std::string(std::size_t bytes)> after;
};

// One GET of a repository file into `target`, written atomically; nothing when it is there.
std::expected<void, PocketTtsFailure> fetchSingleFile(const fs::path& target, const std::string& pathInRepository,
                                                      const FetchLines& lines, bool createFolder, std::stop_token stopToken)
{
    std::error_code failure;
    if (fs::exists(target, failure)) return {};
    if (createFolder) {
        fs::create_directories(target.parent_path(), failure);
        if (failure) return std::unexpected(failure);
    }
    // Offline means no network for single files either.
    if (HFClient::offlineMode()) return std::unexpected(DownloadError::networkDisabled("fetch(" + pathInRepository + ")"));
    const auto address = ModelRegistry::resolveModel(repositoryPath, pathInRepository, "main");
    if (!address) return std::unexpected(address.error());
    if (!lines.before.empty()) logger().info(lines.before);
    auto bytes = AssetDownloader::fetchData(*address, lines.description, HFClient::session(), logger(), stopToken);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = AssetDownloader::defaultDataWriter()(*bytes, target); !written) return std::unexpected(written.error());
    logger().info(lines.after(bytes->size()));
    return {};
}

void removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping)
{
    const std::string unused(keeping == PocketTtsPrecision::fp16 ? Names::flowlmStepV2File : std::string_view("flowlm_step.mlmodelc"));
    std::error_code failure;
    if (!fs::exists(languageRoot / unused, failure)) return;
    fs::remove_all(languageRoot / unused, failure);
    if (failure) logger().warning("Failed to remove unused PocketTTS variant " + unused + ": " + failure.message());
    else logger().info("Removed unused PocketTTS variant on disk: " + unused);
}

std::expected<void, PocketTtsFailure> ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot,
                                                           std::stop_token stopToken)
{
    const std::string name(rawValue(language));
    return fetchSingleFile(languageRoot / "constants_bin" / "bos_before_voice.bin",
                           repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                           {"bos_before_voice.bin (" + name + ")", "Backfilling bos_before_voice.bin for cached " + name + " pack...",
                            [](std::size_t bytes) { return "Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)"; }},
                           true, stopToken);
}

void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot, std::stop_token stopToken)
{
    const std::string name(rawValue(language));
    const auto fetched = fetchSingleFile(
        languageRoot / "constants_bin" / "speaker_proj_weight.bin", repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin",
        {"speaker_proj_weight.bin (" + name + ")", "",
         [name](std::size_t bytes) { return "Backfilled speaker_proj_weight.bin for " + name + " (" + std::to_string(bytes) + " bytes)"; }},
        true, stopToken);
    if (!fetched)
        logger().debug("No speaker_proj_weight.bin for " + name + " (" + describe(fetched.error())
                       + "); voice cloning there is unaffected or unsupported.");
}

void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stopToken)
{
    const auto fetched = fetchSingleFile(
        repoDir / "encoder_recover_pinv.bin", "encoder_recover_pinv.bin",
        {"encoder_recover_pinv.bin", "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...",
         [](std::size_t bytes) { return "Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)"; }},
        true, stopToken);
    if (!fetched)
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describe(fetched.error())
                         + ". Non-English live voice cloning will not re-project correctly until it is available; other paths are "
                           "unaffected.");
}

std::expected<void, PocketTtsFailure> downloadFolder(const fs::path& repoDir, const std::string& subdirectory,
                                                     SubdirectoryDownloadOptions options)
{
    options.config = downloadConfig();
    if (auto downloaded = ModelHub::downloadSubdirectory(Repo::pocketTts, subdirectory, repoDir, options); !downloaded)
        return std::unexpected(downloaded.error());
    return {};
}

bool isComplete(const fs::path& repoDir, const std::string& relativePath)
{
    return ModelCache::incompleteFiles(repoDir, {relativePath}).empty();
}

}  // namespace

std::expected<fs::path, PocketTtsFailure> repositoryFolder(const std::optional<fs::path>& directory)
{
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        auto ensured = TtsCacheDirectory::ensure();
        if (!ensured) return std::unexpected(ensured.error());
        root = *ensured;
    }
    return root / "Models" / std::string(repo::folderName(Repo::pocketTts));
}

std::string missingStateModelText(const fs::path& stateModelFolder)
{
    return "pocket_state.mlmodelc is required for the aneState placement but is not published upstream; install a "
           "multifunction stateful flow-LM model (pocket_flowlm_mf_state.mlmodelc) at "
        + stateModelFolder.string() + ".";
}

bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required)
{
    std::vector<std::string> components;
    for (const auto part : std::views::split(path, '/')) {
        if (!part.empty()) components.emplace_back(part.begin(), part.end());
    }
    const std::string last = components.empty() ? std::string() : components.back();
    if (last == ".DS_Store" || last == "verify.wav") return true;
    if (last.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string_view::npos) return true;
    for (const std::string& component : components) {
        if (component.ends_with(".mlmodelc")) {
            if (!required.contains(component)) return true;
            break;
        }
    }
    return std::ranges::find(components, std::string("constants")) != components.end();
}

std::expected<fs::path, PocketTtsFailure> ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                                       PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                       ProgressHandler progressHandler, std::stop_token stopToken)
{
    const auto repoDir = repositoryFolder(directory);
    if (!repoDir) return std::unexpected(repoDir.error());
    const fs::path languageRoot = *repoDir / repoSubdirectory(language);
    const std::set<std::string> required = requiredSet(precision, placement);
    const std::string name(rawValue(language));
    const std::string precisionName(toString(precision));
    std::error_code ignored;
    const bool cached = std::ranges::all_of(required, [&](const std::string& entry) { return fs::exists(languageRoot / entry, ignored); });
    if (cached) {
        logger().info("PocketTTS " + name + " (" + precisionName + ") models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        if (auto backfilled = ensureBosBeforeVoice(language, languageRoot, stopToken); !backfilled) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + name + ": " + describe(backfilled.error())
                             + ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices are unaffected.");
        }
        if (transformerLayers(language) == 6) return languageRoot;
        ensureSpeakerProjWeight(language, languageRoot, stopToken);
        tryEnsureEncoderRecoverPinv(*repoDir, stopToken);
        return languageRoot;
    }
    logger().info("Downloading PocketTTS " + name + " (" + precisionName + ") language pack from HuggingFace (" + repoSubdirectory(language)
                  + ")...");
    SubdirectoryDownloadOptions options;
    options.progressHandler = std::move(progressHandler);
    options.shouldSkip = [required](const std::string& path) { return shouldSkipAsset(path, required); };
    options.stopToken = stopToken;
    if (auto downloaded = downloadFolder(*repoDir, repoSubdirectory(language), std::move(options)); !downloaded)
        return std::unexpected(downloaded.error());
    removeUnusedFlowlmVariant(languageRoot, precision);
    if (placement == PocketTtsModelPlacement::aneState && !fs::exists(languageRoot / Names::pocketStateFile, ignored))
        return std::unexpected(PocketTTSError::modelNotFound(missingStateModelText(languageRoot / Names::pocketStateFile)));
    if (transformerLayers(language) == 6) return languageRoot;
    tryEnsureEncoderRecoverPinv(*repoDir, stopToken);
    return languageRoot;
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                                                const fs::path& languageRoot, std::stop_token stopToken)
{
    const std::string stem = PocketTtsConstantsLoader::cleanVoiceName(voice);
    if (stem.empty()) return std::unexpected(PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice)));
    const std::string name(rawValue(language));
    const std::string file = stem + ".safetensors";
    if (auto fetched = fetchSingleFile(languageRoot / "constants_bin" / file, repoSubdirectory(language) + "/constants_bin/" + file,
                                       {stem + " voice prompt (" + name + ")",
                                        "Downloading voice '" + stem + "' for " + name + " from HuggingFace (" + file + ")...",
                                        [stem](std::size_t bytes) {
                                            return "Downloaded voice '" + stem + "' (" + std::to_string(bytes / 1024) + " KB)";
                                        }},
                                       false, stopToken);
        !fetched)
        return std::unexpected(fetched.error());
    auto loaded = PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
    if (!loaded) return std::unexpected(loaded.error());
    return std::move(*loaded);
}

std::expected<fs::path, PocketTtsFailure> ensureMimiEncoder(const std::optional<fs::path>& directory, std::stop_token stopToken)
{
    const auto repoDir = repositoryFolder(directory);
    if (!repoDir) return std::unexpected(repoDir.error());
    const fs::path encoder = *repoDir / Names::mimiEncoderFile;
    std::error_code failure;
    if (fs::exists(encoder, failure)) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(*repoDir, failure);
    if (failure) return std::unexpected(failure);
    logger().info("Downloading Mimi encoder for voice cloning...");
    SubdirectoryDownloadOptions options;
    options.stopToken = stopToken;
    if (auto downloaded = downloadFolder(*repoDir, std::string(Names::mimiEncoderFile), options); !downloaded)
        return std::unexpected(downloaded.error());
    if (fs::exists(encoder, failure)) return encoder;
    return std::unexpected(PocketTTSError::downloadFailed("Failed to download Mimi encoder model"));
}

std::expected<std::optional<fs::path>, PocketTtsFailure>
ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory, std::stop_token stopToken)
{
    const std::string name(rawValue(language));
    const auto fallBack = [&](const PocketTtsFailure& failure) -> std::expected<std::optional<fs::path>, PocketTtsFailure> {
        if (isCancellation(failure)) return std::unexpected(failure);
        logger().warning("Failed to fetch per-language Mimi encoder for " + name + ": " + describe(failure)
                         + ". Falling back to the shared encoder + reprojection.");
        return std::optional<fs::path>{};
    };
    const auto repoDir = repositoryFolder(directory);
    if (!repoDir) return fallBack(repoDir.error());
    const std::string relative = repoSubdirectory(language) + "/" + std::string(Names::mimiEncoderV3File);
    const fs::path encoder = *repoDir / relative;
    if (isComplete(*repoDir, relative)) return std::optional<fs::path>(encoder);
    std::error_code failure;
    fs::create_directories(*repoDir, failure);
    if (failure) return fallBack(failure);
    logger().info("Downloading per-language Mimi encoder for " + name + " voice cloning...");
    SubdirectoryDownloadOptions options;
    options.stopToken = stopToken;
    if (auto downloaded = downloadFolder(*repoDir, relative, options); !downloaded) return fallBack(downloaded.error());
    if (isComplete(*repoDir, relative)) return std::optional<fs::path>(encoder);
    logger().warning("Per-language Mimi encoder bundle for " + name + " is corrupt after resume; clearing and re-downloading once...");
    fs::remove_all(encoder, failure);
    if (auto downloaded = downloadFolder(*repoDir, relative, options); !downloaded) return fallBack(downloaded.error());
    if (isComplete(*repoDir, relative)) return std::optional<fs::path>(encoder);
    logger().warning("Per-language Mimi encoder unavailable or incomplete for " + name
                     + "; falling back to the shared encoder + reprojection.");
    return std::optional<fs::path>{};
}

}  // namespace vocalbrook::PocketTtsResourceDownloader
