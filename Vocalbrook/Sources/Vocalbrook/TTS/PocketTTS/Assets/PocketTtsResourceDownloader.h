#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsFailure.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook::PocketTtsResourceDownloader {

// Makes the language pack present for the precision and placement and returns its root,
// <cache>/Models/pocket-tts/v2.1/<language>. A cached pack loses the other precision's flow-LM
// folder and gets its small constant files backfilled.
std::expected<std::filesystem::path, PocketTtsFailure>
ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory, PocketTtsPrecision precision,
             PocketTtsModelPlacement placement, ProgressHandler progressHandler = {}, std::stop_token stopToken = {});

// Fetches the voice file when missing and loads it.
std::expected<PocketTtsVoiceData, PocketTtsFailure> ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                                                const std::filesystem::path& languageRoot,
                                                                std::stop_token stopToken = {});

// The shared Mimi encoder for voice cloning.
std::expected<std::filesystem::path, PocketTtsFailure> ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                                                          std::stop_token stopToken = {});

// The pack's own Mimi encoder, or nothing when it cannot be had; fails only when cancelled.
std::expected<std::optional<std::filesystem::path>, PocketTtsFailure>
ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                      std::stop_token stopToken = {});

// Which repository paths a pack download leaves out.
bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required);

// <cache>/Models/pocket-tts for the caller's folder, else the synthesis cache folder.
std::expected<std::filesystem::path, PocketTtsFailure> repositoryFolder(const std::optional<std::filesystem::path>& directory);

// The text of the failure when the stateful model is missing from a language root.
std::string missingStateModelText(const std::filesystem::path& stateModelFolder);

}  // namespace vocalbrook::PocketTtsResourceDownloader
