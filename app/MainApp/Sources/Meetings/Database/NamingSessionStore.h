#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"

#include <optional>
#include <string>

// A naming session whose time is up: its slug and the stored payload's bytes.
struct ExpiredNamingSession {
    std::string slug;
    std::string payload;
    friend bool operator==(const ExpiredNamingSession&, const ExpiredNamingSession&) = default;
};

// Why a naming-session operation did not happen.
struct NamingSessionError {
    enum class Kind {
        invalidNamingSessionPayload,  // the payload is not UTF-8 text; nothing was written
        namingSessionMissing,  // no session to mark
        database,
    };
    Kind kind = Kind::database;
    std::optional<MeetingsDatabaseError> database {};

    NamingSessionError(Kind kind)  // NOLINT
        : kind(kind)
    {
    }
    NamingSessionError(DatabaseError error)  // NOLINT: a failed statement inside the write
        : database(MeetingsDatabaseError(std::move(error)))
    {
    }
    NamingSessionError(MeetingsDatabaseError error)  // NOLINT
        : database(std::move(error))
    {
    }

    std::string userMessage() const;
    friend bool operator==(const NamingSessionError& a, const NamingSessionError& b) { return a.kind == b.kind; }
};
