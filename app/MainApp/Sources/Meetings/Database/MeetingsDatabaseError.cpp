#include "Meetings/Database/MeetingsDatabaseError.h"

#include <ostream>

std::string MeetingsDatabaseError::userMessage() const
{
    switch (kind) {
    case Kind::archiveFromNewerVersion:
        return "Your meetings were saved by a newer version of Tallyhollow. Update Tallyhollow to open them.";
    case Kind::folderUnavailable:
        return "The folder for your meetings couldn't be created.";
    case Kind::database:
        return database.userMessage();
    case Kind::invalidProvenance:
        return OutputProvenanceError {}.userMessage();
    case Kind::templateRefused:
        return ProtocolTemplatePersistenceError {templateRefusal}.userMessage();
    case Kind::unstorableSeal:
        return "This recording file is too large to be recorded.";
    case Kind::unencodableImport:
        return "The import of this meeting couldn't be saved.";
    case Kind::undecodableImport:
        return "A saved import couldn't be read.";
    case Kind::terminologyRefused:
        return "Couldn't save this term. Try again.";
    case Kind::malformedTranscript:
        return "Couldn't save the correction. Try again.";
    case Kind::transcriptChanged:
        return "The transcript changed. Select the phrase again and retry.";
    }
    return {};
}

std::string_view toString(MeetingsDatabaseError::Kind kind)
{
    using Kind = MeetingsDatabaseError::Kind;
    switch (kind) {
    case Kind::archiveFromNewerVersion:
        return "archiveFromNewerVersion";
    case Kind::folderUnavailable:
        return "folderUnavailable";
    case Kind::database:
        return "database";
    case Kind::invalidProvenance:
        return "invalidProvenance";
    case Kind::templateRefused:
        return "templateRefused";
    case Kind::unstorableSeal:
        return "unstorableSeal";
    case Kind::unencodableImport:
        return "unencodableImport";
    case Kind::undecodableImport:
        return "undecodableImport";
    case Kind::terminologyRefused:
        return "terminologyRefused";
    case Kind::malformedTranscript:
        return "malformedTranscript";
    case Kind::transcriptChanged:
        return "transcriptChanged";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, MeetingsDatabaseError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const MeetingsDatabaseError& error)
{
    os << toString(error.kind);
    switch (error.kind) {
    case MeetingsDatabaseError::Kind::database:
        return os << " sqlite=" << error.database.sqliteCode << " detail=" << error.database.detail;
    case MeetingsDatabaseError::Kind::folderUnavailable:
        return os << " errno=" << error.systemError;
    case MeetingsDatabaseError::Kind::templateRefused:
        return os << " refusal=" << error.templateRefusal;
    case MeetingsDatabaseError::Kind::terminologyRefused:
        return os << " refusal=" << error.terminologyRefusal.kind;
    case MeetingsDatabaseError::Kind::archiveFromNewerVersion:
    case MeetingsDatabaseError::Kind::invalidProvenance:
    case MeetingsDatabaseError::Kind::unstorableSeal:
    case MeetingsDatabaseError::Kind::unencodableImport:
    case MeetingsDatabaseError::Kind::undecodableImport:
    case MeetingsDatabaseError::Kind::malformedTranscript:
    case MeetingsDatabaseError::Kind::transcriptChanged:
        return os;
    }
    return os;
}
