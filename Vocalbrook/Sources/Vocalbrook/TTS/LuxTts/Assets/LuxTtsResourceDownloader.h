#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsFailure.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// Finds the LuxTts repository under a cache root or downloads it whole. No state of its own.
namespace vocalbrook::LuxTtsResourceDownloader {

// <root>/luxtts once every required file of the variant is there; the root is `directory`, else
// the default root.
std::expected<std::filesystem::path, LuxTtsFailure> ensureModels(const std::optional<std::filesystem::path>& directory,
                                                                const std::string& variant,
                                                                ProgressHandler progressHandler = {});

// The synthesis cache folder's "Models", created when missing.
std::expected<std::filesystem::path, std::error_code> defaultCacheRoot();

}  // namespace vocalbrook::LuxTtsResourceDownloader
