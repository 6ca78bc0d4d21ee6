#pragma once

#include "Offload/OffloadError.h"
#include "Vault/SealedArtifact.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

struct AudioMixerError;
struct RecorderError;
struct SealedFileError;

// The error of the recording store and its readers, scratch copies, repairs, imports and
// transfers.
struct RecordingStoreError {
    enum class Kind {
        sealed,           // the sealed-file format: `sealed` says which
        offload,          // an offload case: `offload` says which
        file,             // a file-system call failed: `operation`, `systemError`, `path`
        readerClosed,     // "This recording is no longer open for reading."
        outOfSpace,       // refusal: `needs` bytes, `free` bytes
        noRoomToSave,     // the disk filled while a recording was saved: `needs`, `free`, the folder `path`
        cancelled,
        unsafeScratch,    // refusal: a scratch folder that is a symbolic link or not ours alone
        noAudioData,      // a repair found no usable audio
        unknownWrite,     // a repair's files did not all land
        invalidFileName,  // not an audio kind
        audio,            // decoding or mixing failed: `text` is its message
    };
    Kind kind = Kind::file;
    std::optional<SealedArtifactError> sealed{};
    std::optional<OffloadError> offload{};
    std::string operation{};
    int systemError = 0;
    std::filesystem::path path{};
    std::int64_t needs = 0;
    std::int64_t free = 0;
    std::string text{};

    static RecordingStoreError of(SealedArtifactError error) { return {Kind::sealed, error}; }
    static RecordingStoreError of(OffloadError error) { return {Kind::offload, std::nullopt, error}; }
    static RecordingStoreError of(const SealedFileError& error);
    static RecordingStoreError of(const AudioMixerError& error);
    static RecordingStoreError of(const RecorderError& error);
    static RecordingStoreError fileError(std::string operation, int systemError, std::filesystem::path path);
    static RecordingStoreError outOfSpace(std::int64_t needs, std::int64_t free);
    static RecordingStoreError noRoomToSave(std::int64_t needs, std::int64_t free, std::filesystem::path folder);

    // How noRoomToSave's message begins; a saved import whose job carries it was waiting for room.
    static constexpr std::string_view noRoomToSaveOpening = "Not enough free space to save the recording.";

    // ENOSPC or EDQUOT: the volume or the user's quota is full.
    static bool isNoSpace(int systemError);
    static RecordingStoreError simple(Kind kind) { return {kind}; }

    // True for errors that mean the file does not exist (ENOENT).
    bool isMissingFile() const;

    std::string userMessage() const;
    friend bool operator==(const RecordingStoreError&, const RecordingStoreError&) = default;
};

std::string_view toString(RecordingStoreError::Kind kind);
std::ostream& operator<<(std::ostream& os, const RecordingStoreError& error);
