#pragma once

#include "Offload/OffloadError.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The kind of a destination, stored in its row as the raw text.
enum class DestinationType { externalVolume, s3, sftp };

inline constexpr std::array<DestinationType, 3> allDestinationTypes {DestinationType::externalVolume,
                                                                     DestinationType::s3, DestinationType::sftp};
std::string_view rawText(DestinationType type);
// "external", "s3" or "sftp" exactly; anything else (other case included) is none.
std::optional<DestinationType> destinationTypeFromRaw(std::string_view raw);

struct DestinationCapabilities {
    bool canReadInPlace = false;
    bool canDelete = false;
    bool isRemote = false;
    bool isRemovable = false;

    static DestinationCapabilities of(DestinationType type);
    friend bool operator==(const DestinationCapabilities&, const DestinationCapabilities&) = default;
};

// The result of a connection test; a test never fails, it says so here.
struct ConnectionProbe {
    bool canRead = false;
    bool canWrite = false;
    bool canDelete = false;
    std::optional<std::int64_t> usedBytes {};
    std::optional<std::string> failure {};

    static ConnectionProbe failed(std::string sentence) { return {false, false, false, std::nullopt, std::move(sentence)}; }
    friend bool operator==(const ConnectionProbe&, const ConnectionProbe&) = default;
};

struct RemoteObject {
    std::int64_t size = 0;
    friend bool operator==(const RemoteObject&, const RemoteObject&) = default;
};

// What exactly stood in the way at a remote destination, when it is known: the words a person
// needs to fix it, where the case alone ("unavailable") would leave them guessing.
struct DestinationFailure {
    enum class Kind {
        connectionRefused,      // subject: host:port
        timedOut,               // subject: host:port
        nameNotFound,           // subject: the host name
        certificateNotTrusted,  // subject: the host name
        credentialsRefused,     // subject: the server's own code, or empty
        permissionDenied,       // subject: the folder or bucket
        noSpace,
        alreadyExists,          // subject: the object's key
    };
    Kind kind;
    std::string subject {};

    std::string userMessage() const;
    friend bool operator==(const DestinationFailure&, const DestinationFailure&) = default;
};

std::string_view toString(DestinationFailure::Kind kind);

// A sentence of ours (a failed test step, a failed move) followed by its cause when one is known.
std::string sentenceWithCause(std::string_view sentence, const std::optional<DestinationFailure>& cause);

// Why a destination operation failed: an offload case, cancellation, or the system's or a
// library's (libcurl, libssh, the database, JSON) own error with its message. `cause`, when
// known, says what failed and is what the user reads.
struct DestinationError {
    enum class Kind { offload, cancelled, system, library };
    Kind kind = Kind::offload;
    OffloadError offload {OffloadError::Kind::destinationUnavailable};
    int code = 0;         // errno for `system`; the library's code for `library`
    std::string message;  // the system's or library's words, for logs; never a secret
    std::optional<DestinationFailure> cause {};

    static DestinationError of(OffloadError::Kind kind) { return {Kind::offload, OffloadError {kind}, 0, {}, {}}; }
    static DestinationError cancelled()
    {
        return {Kind::cancelled, OffloadError {OffloadError::Kind::destinationUnavailable}, 0, {}, {}};
    }
    static DestinationError system(int errnum, std::string message = {});
    static DestinationError library(std::string message, int code = 0)
    {
        return {Kind::library, OffloadError {OffloadError::Kind::destinationUnavailable}, code, std::move(message), {}};
    }
    DestinationError because(std::optional<DestinationFailure> failure) &&
    {
        cause = std::move(failure);
        return std::move(*this);
    }

    bool isOffload(OffloadError::Kind k) const { return kind == Kind::offload && offload.kind == k; }
    // The cause's sentence; else the offload sentence; else the system's or library's words.
    std::string userMessage() const;
    friend bool operator==(const DestinationError&, const DestinationError&) = default;
};

std::ostream& operator<<(std::ostream& os, const DestinationError& error);
std::ostream& operator<<(std::ostream& os, const ConnectionProbe& probe);
