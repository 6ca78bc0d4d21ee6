#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// The error of storage destinations and of moving recordings to and from them.
struct OffloadError {
    enum class Kind {
        inUse,                  // refusal: playback or processing holds the file
        missingFile,            // the file's row is gone (its meeting or the file was deleted meanwhile)
        localSourceMissing,
        localSourceUnreadable,
        verificationFailed,     // the bytes do not match what the file must be
    };
    Kind kind;

    std::string userMessage() const;
    friend bool operator==(const OffloadError&, const OffloadError&) = default;
};

std::string_view toString(OffloadError::Kind kind);
std::ostream& operator<<(std::ostream& os, const OffloadError& error);
