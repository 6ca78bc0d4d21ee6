#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Error.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vocalbrook::Supertonic3ResourceDownloader {

// <root>/"supertonic-3" once every file the variant needs is there; the root is `directory`, else
// the synthesis cache's "Models". A full cache needs no network.
std::expected<std::filesystem::path, Supertonic3Error> ensureModels(const std::optional<std::filesystem::path>& directory,
                                                                    const std::optional<std::string>& veVariant,
                                                                    const ProgressHandler& progressHandler = {});

// The voice's style file, fetched alone from the repository's "voice_styles" when missing.
std::expected<std::filesystem::path, Supertonic3Error> downloadVoiceStyle(Supertonic3Voice voice,
                                                                          const std::optional<std::filesystem::path>& directory,
                                                                          const ProgressHandler& progressHandler = {});

std::expected<Supertonic3VoiceStyle, Supertonic3Error> loadVoiceStyle(Supertonic3Voice voice,
                                                                      const std::optional<std::filesystem::path>& directory,
                                                                      const ProgressHandler& progressHandler = {});

}  // namespace vocalbrook::Supertonic3ResourceDownloader
