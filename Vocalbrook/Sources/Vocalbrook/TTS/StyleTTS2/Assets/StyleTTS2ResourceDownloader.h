#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <expected>
#include <filesystem>
#include <optional>

// Makes the StyleTTS2 files present in the model cache: the default models, a bucket's pair, and
// the English front end's grapheme-to-phoneme assets and lexicon cache (which the Inflect engine
// uses too). Blocking; call from a worker thread. No state: what is on disk decides.
namespace vocalbrook::StyleTTS2ResourceDownloader {

// <synthesis cache>/Models, created when missing.
std::expected<std::filesystem::path, StyleTTS2Error> defaultCacheRoot();

// The "styletts2" folder under the root (the default root when none is given).
std::expected<std::filesystem::path, StyleTTS2Error> ensureDefaultModels(
    const std::optional<std::filesystem::path>& directory, const ProgressHandler& progressHandler = {});

// The two files of bucket `bucket` (64, 128 or 256) in the repository folder.
std::expected<void, StyleTTS2Error> ensureBucket(int bucket, const std::filesystem::path& repoDirectory);

// The grapheme-to-phoneme assets always go to the default root's "kokoro" folder, the only place
// the shared model reads them from, whatever root the engine was given.
std::expected<void, StyleTTS2Error> ensureG2PAssets(const ProgressHandler& progressHandler = {});

// The "kokoro" folder of the default root, holding "us_lexicon_cache.json".
std::expected<std::filesystem::path, StyleTTS2Error> ensureLexiconCache();

}  // namespace vocalbrook::StyleTTS2ResourceDownloader
