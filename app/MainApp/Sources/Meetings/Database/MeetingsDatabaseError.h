#pragma once

#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/ProtocolTemplateRows.h"
#include "Meetings/Database/TerminologyRows.h"
#include "Support/Database/DatabaseError.h"

#include <iosfwd>
#include <string>
#include <string_view>

// The failures and refusals of the meetings database's operations.
struct MeetingsDatabaseError {
    enum class Kind {
        archiveFromNewerVersion,  // refusal: the file records migrations this build does not know
        folderUnavailable,  // the folder of the database file could not be created
        database,  // SQLite, a migration or a stored value that does not decode
        invalidProvenance,  // a provenance record or its stored document is not what the operation needs
        templateRefused,  // refusal: see `templateRefusal`
        unstorableSeal,  // a sealed-file header whose plaintext size does not fit the column
        unencodableImport,  // a pending-import record that cannot be written as JSON
        undecodableImport,  // a stored pending-import record that does not decode
        terminologyRefused,  // refusal of a dictionary write: see `terminologyRefusal`
        malformedTranscript,  // turns or corrections that do not belong to the meeting they replace
        transcriptChanged,  // refusal: the stored transcript is no longer the one a change was made on
    };
    Kind kind = Kind::database;
    DatabaseError database {DatabaseError::Kind::statement, 0, {}};  // for `database`
    int systemError = 0;  // errno, for `folderUnavailable`
    ProtocolTemplatePersistenceError::Kind templateRefusal = ProtocolTemplatePersistenceError::Kind::notFound;
    TerminologyPersistenceError terminologyRefusal {};

    MeetingsDatabaseError(DatabaseError error)
        : kind(Kind::database)
        , database(std::move(error))
    {
    }  // NOLINT
    MeetingsDatabaseError(OutputProvenanceError)
        : kind(Kind::invalidProvenance)
    {
    }  // NOLINT
    MeetingsDatabaseError(ProtocolTemplatePersistenceError refusal)  // NOLINT
        : kind(Kind::templateRefused)
        , templateRefusal(refusal.kind)
    {
    }
    MeetingsDatabaseError(TerminologyPersistenceError refusal)  // NOLINT
        : kind(Kind::terminologyRefused)
        , terminologyRefusal(std::move(refusal))
    {
    }
    static MeetingsDatabaseError of(Kind kind, int systemError = 0)
    {
        MeetingsDatabaseError error {DatabaseError {DatabaseError::Kind::statement, 0, {}}};
        error.kind = kind;
        error.systemError = systemError;
        return error;
    }

    bool isRefusal() const noexcept { return kind == Kind::archiveFromNewerVersion || kind == Kind::templateRefused
            || kind == Kind::terminologyRefused || kind == Kind::transcriptChanged;
    }
    std::string userMessage() const;
    friend bool operator==(const MeetingsDatabaseError&, const MeetingsDatabaseError&) = default;
};

std::string_view toString(MeetingsDatabaseError::Kind kind);
std::ostream& operator<<(std::ostream& os, MeetingsDatabaseError::Kind kind);
std::ostream& operator<<(std::ostream& os, const MeetingsDatabaseError& error);
