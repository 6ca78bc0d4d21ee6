#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"
#include "Support/Database/DatabaseQueue.h"

std::string MeetingMoveError::userMessage() const
{
    switch (kind) {
    case Kind::unknownWorkspace:
        return "That workspace no longer exists.";
    case Kind::unknownMeeting:
        return "That meeting no longer exists.";
    case Kind::sameWorkspace:
        return "The meeting is already in that workspace.";
    case Kind::inFlight:
        return "That meeting is still being processed. Try again when it finishes.";
    case Kind::database:
        return database ? database->userMessage() : "The meetings database could not be changed.";
    }
    return {};
}

std::expected<std::map<std::string, WorkspaceID>, MeetingMoveError> MeetingsDatabase::moveMeetings(
    std::span<const std::string> slugs, const WorkspaceID& to, jsonenc::Timestamp now)
{
    using Result = std::expected<std::map<std::string, WorkspaceID>, MeetingMoveError>;
    const auto failed = [](DatabaseError error) {
        return std::unexpected(MeetingMoveError(std::move(error)));
    };
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto workspace = connection.scalar("SELECT id FROM workspace WHERE id = ?", {to.rawValue});
        if (!workspace) {
            return failed(workspace.error());
        }
        if (!*workspace) {
            return std::unexpected(MeetingMoveError {MeetingMoveError::Kind::unknownWorkspace});
        }
        std::vector<MeetingRow> moving;
        for (const auto& slug : slugs) {
            const auto row = meeting(connection, MeetingKey::slug, slug);
            if (!row) {
                return failed(row.error());
            }
            if (!*row) {
                return std::unexpected(MeetingMoveError {MeetingMoveError::Kind::unknownMeeting, slug});
            }
            if ((*row)->workspaceID != to.rawValue) {
                moving.push_back(**row);
            }
        }
        if (moving.empty()) {
            return std::unexpected(MeetingMoveError {MeetingMoveError::Kind::sameWorkspace});
        }
        std::map<std::string, WorkspaceID> previous;
        for (const auto& row : moving) {
            if (const auto moved = connection.run("UPDATE meeting SET workspace_id = ?, updated_at = ? WHERE id = ?",
                                                  {to.rawValue, rowcoding::date(now), row.id});
                !moved) {
                return failed(moved.error());
            }
            if (const auto moved = connection.run("UPDATE recognition_event SET workspace_id = ? WHERE job_id = ?",
                                                  {to.rawValue, row.id});
                !moved) {
                return failed(moved.error());
            }
            previous.emplace(row.slug, WorkspaceID {row.workspaceID});
        }
        return previous;
    });
}
