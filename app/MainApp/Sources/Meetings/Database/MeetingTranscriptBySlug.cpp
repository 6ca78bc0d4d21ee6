#include "Meetings/Database/MeetingsDatabase.h"

std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError> MeetingsDatabase::replaceTranscript(
    std::string_view slug, const std::string& transcript, const std::vector<TranscriptTurnRow>& turns,
    const std::vector<TranscriptCorrectionRow>& corrections, const std::optional<OutputProvenance>& provenance,
    bool incrementRevision, jsonenc::Timestamp updatedAt)
{
    using Result = std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto id = connection.scalar("SELECT id FROM meeting WHERE slug = ?", {std::string(slug)});
        if (!id) {
            return std::unexpected(id.error());
        }
        const auto* meetingID = *id ? std::get_if<std::string>(&**id) : nullptr;
        if (meetingID == nullptr) {
            return std::optional<TranscriptRevisionState>();
        }
        const TranscriptReplacementPayload payload {transcript, turns, corrections, provenance};
        auto state = replaceTranscriptPayload(connection, *meetingID, payload, updatedAt, incrementRevision);
        if (!state) {
            return std::unexpected(state.error());
        }
        return std::optional(*state);
    });
}
