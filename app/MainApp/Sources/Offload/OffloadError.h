#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// The error of storage destinations and of moving recordings to and from them.
struct OffloadError {
    enum class Kind {
        hostKeyChanged,          // the SFTP server presents another key than the confirmed one
        credentialsUnavailable,  // a destination's secret could not be written to the keyring
        inUse,                   // refusal: playback or processing holds the file
        sameLocation,            // the destination is the local recordings folder or inside it
        missingFile,             // the file's row is gone (its meeting or the file was deleted meanwhile)
        localSourceMissing,
        localSourceUnreadable,
        notConfigured,           // the recording's destination is no longer configured
        destinationUnavailable,  // the folder, bucket or server can't be reached or answered a failure
        verificationFailed,      // the bytes do not match what the file must be
        unsupported,
    };
    Kind kind;

    std::string userMessage() const;
    friend bool operator==(const OffloadError&, const OffloadError&) = default;
};

std::string_view toString(OffloadError::Kind kind);
std::ostream& operator<<(std::ostream& os, const OffloadError& error);
