#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

// The error of the audio file operations (mixing, WAV files, decoding, the external converter).
struct AudioMixerError {
    enum class Kind {
        audioExtractionFailed,  // the media decoder could not read the file; text = its reason
        ffmpegFailed,           // the external converter exited with an error; text = its error output
        bufferCreationFailed,
        noFloatData,
        formatCreationFailed,  // a sample rate of 0 or less, or no channels
        noAudioTrack,
        ffmpegNotAvailable,
        tooLong,  // refusal: more than 4,294,967,295 samples, or a WAV data chunk past 4 GiB
        file,     // a file operation failed: operation, errno (0 when the reader gives none), path, text
    };
    Kind kind = Kind::file;
    std::string text;
    std::string operation;  // file: "open", "read", "write", "create", "setMode", "copy", "remove", "launch"
    int systemError = 0;
    std::filesystem::path path;

    static AudioMixerError fileError(std::string operation, int systemError, std::filesystem::path path,
                                     std::string text = {});

    std::string userMessage() const;
    // For logs: the same without the file's name.
    std::string description() const;
    friend bool operator==(const AudioMixerError&, const AudioMixerError&) = default;
};

std::string_view toString(AudioMixerError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, AudioMixerError::Kind kind);
std::ostream& operator<<(std::ostream& os, const AudioMixerError& error);
