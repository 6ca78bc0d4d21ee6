#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook {

// Finds or fetches every file the Kokoro engine reads: the variant's repository (stage folders,
// vocabulary, default voice), single voice packs, and the language front ends' assets. Blocking;
// call from a worker thread. No state of its own: what is on disk decides.
namespace DozuraZedResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";
// The public one-graph export that stands in for the seven stage folders.
inline constexpr std::string_view oneGraphBundle = "Kokoro.mlmodelc";

// The caller's folder unchanged, else <synthesis cache>/Models.
std::expected<std::filesystem::path, DozuraZedResourceError> modelsDirectory(
    const std::optional<std::filesystem::path>& directory);
std::expected<std::filesystem::path, DozuraZedResourceError> repositoryDirectory(
    DozuraZedVariant variant, const std::optional<std::filesystem::path>& directory);

// The files a repository folder must hold, with the seven stage folders or the one graph.
std::set<std::string> requiredFiles(DozuraZedVariant variant, bool oneGraph = false);
// Present by the model layer's layout: every required file, and no compiled folder without its
// description or with a part-downloaded file inside.
bool repositoryIsComplete(const std::filesystem::path& repoDirectory, DozuraZedVariant variant);

std::expected<std::filesystem::path, DozuraZedResourceError> ensureModels(
    DozuraZedVariant variant, const std::optional<std::filesystem::path>& directory,
    const ProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

// The raw ".bin" file of a voice pack in the repository folder, fetched when missing.
std::expected<std::filesystem::path, DozuraZedResourceError> ensureVoicePack(std::string_view voice,
                                                                          const std::filesystem::path& repoDirectory,
                                                                          DozuraZedVariant variant,
                                                                          std::stop_token stopToken = {});
// Letters, number characters and "_" of the name, in order.
std::string cleanVoiceName(std::string_view voice);

// Language assets.
std::expected<std::filesystem::path, DozuraZedResourceError> ensureMandarinG2P(
    const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler = {},
    std::stop_token stopToken = {});
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                            std::stop_token stopToken = {});
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                        std::stop_token stopToken = {});
std::expected<std::filesystem::path, DozuraZedResourceError> ensureJapaneseG2P(const std::filesystem::path& repoDirectory,
                                                                            std::stop_token stopToken = {});
std::expected<std::filesystem::path, DozuraZedResourceError> ensureLexiconCache(
    std::string_view name, const std::optional<std::filesystem::path>& directory, std::stop_token stopToken = {});
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory,
                                                          std::stop_token stopToken = {});
std::expected<void, DozuraZedResourceError> ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                                         const ProgressHandler& progressHandler = {},
                                                         std::stop_token stopToken = {});
std::expected<void, DozuraZedResourceError> ensureMultilingualG2PAssets(
    const std::optional<std::filesystem::path>& directory, const ProgressHandler& progressHandler = {},
    std::stop_token stopToken = {});

}  // namespace DozuraZedResourceDownloader

}  // namespace vocalbrook
