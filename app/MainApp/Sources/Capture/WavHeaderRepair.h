#pragma once

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

// Finishes WAV files whose writer never closed them (the process ended mid-recording), leaving a
// data chunk whose size field is still 0: both size fields are written from the file's length.
// Only the chunk headers are read, so a repair costs the same for any length of recording.
namespace WavHeaderRepair {

struct Error {
    std::string operation;  // "open", "seek", "read", "write"
    int systemError = 0;
    std::string userMessage() const;
    friend bool operator==(const Error&, const Error&) = default;
};

// True when the file's first data chunk had size 0 and both sizes were written; false when it is
// not RIFF/WAVE, too short, has no data chunk, is already finalised or has nothing after the
// data chunk's header. Fails when the file cannot be opened for update or an I/O call fails.
[[nodiscard]] std::expected<bool, Error> repairIfNeeded(const std::filesystem::path& file);

// Repairs every ".wav" (any case) directly inside `folder`, hidden files included, that was last
// modified at least `minAge` ago; returns how many were repaired. Never fails.
int repairUnfinalized(const std::filesystem::path& folder, std::chrono::seconds minAge);
int repairUnfinalized(const std::filesystem::path& folder, std::chrono::seconds minAge,
                      std::chrono::system_clock::time_point now);

}  // namespace WavHeaderRepair
