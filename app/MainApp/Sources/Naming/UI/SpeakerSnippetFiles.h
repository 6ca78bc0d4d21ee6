#pragma once

#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

class RecordingStore;

// The voice samples the naming dialog plays: cut from a stored recording (sealed or plain)
// into short mono 16-bit WAV files, owner-only, in one private folder of the work folder.
namespace SpeakerSnippetFiles {

inline constexpr const char* folderName = "tallyhollow-speaker-snippets";

// The snippet folder under `workDir`, 0700, emptied: a crash must not leave decrypted voices
// behind for the next run.
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepareFolder(const std::filesystem::path& workDir);

struct Written {
    std::filesystem::path file;
    double duration = 0;  // seconds, from the frame count
};

// Cuts [offset + start, offset + end) of `file`'s first channels, averaged to mono. With a
// store, only the span is read through the store's reader; without one the whole file is
// decoded. None when the span holds no audio. Blocking: call off the GUI thread.
[[nodiscard]] std::expected<std::optional<Written>, std::string> writeSnippet(
    const std::filesystem::path& file, const SpeakerNamingData::Segment& segment, const RecordingStore* store,
    double offset, const std::filesystem::path& folder, const std::filesystem::path& scratchDir);

}  // namespace SpeakerSnippetFiles
