// A meeting's title and where it came from: typed by the user, suggested by a language model
// (with the title it replaced kept for undo), or put back by that undo; and the summary
// language chosen for the meeting. The suggested-title provenance record tells the states
// apart; title_auto holds the title an undo brings back.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"

namespace {

using Result = std::expected<bool, MeetingsDatabaseError>;

std::expected<std::optional<std::string>, DatabaseError> meetingIDForSlug(Connection& connection,
                                                                          std::string_view slug)
{
    const auto id = connection.scalar("SELECT id FROM meeting WHERE slug = ?", {std::string(slug)});
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto* text = *id ? std::get_if<std::string>(&**id) : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

// The title changed in this transaction: the search rows follow within it.
Result finishTitleChange(Connection& connection, std::string_view slug)
{
    if (const auto rebuilt = MeetingsDatabase::rebuildSearchIndexForSlug(connection, slug); !rebuilt) {
        return std::unexpected(rebuilt.error());
    }
    return true;
}

}  // namespace

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::updateTitle(std::string_view slug, std::string_view title,
                                                                         jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto id = meetingIDForSlug(connection, slug);
        if (!id) {
            return std::unexpected(id.error());
        }
        if (!*id) {
            return false;
        }
        const auto changed = connection.run("UPDATE meeting SET title = ?, title_auto = NULL, updated_at = ? WHERE slug = ?",
                                            {std::string(title), rowcoding::date(updatedAt), std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        if (*changed == 0) {
            return false;
        }
        // A person chose this title: later suggestions leave it alone.
        if (const auto rewritten = rewriteTitleProvenance(connection, **id, std::nullopt, OutputTitleSource::manual,
                                                          true, std::nullopt);
            !rewritten) {
            return std::unexpected(rewritten.error());
        }
        return finishTitleChange(connection, slug);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::applySuggestedTitle(
    std::string_view slug, std::string_view title, std::string_view previousTitle, jsonenc::Timestamp updatedAt,
    const std::optional<OutputProvenance>& provenance)
{
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto id = meetingIDForSlug(connection, slug);
        if (!id) {
            return std::unexpected(id.error());
        }
        if (!*id) {
            return false;
        }
        const auto stored = storedTitleProvenance(connection, **id);
        if (stored && stored->titleSource == OutputTitleSource::manual) {
            return false;  // a title chosen by a person is never replaced automatically
        }
        // An earlier AI title still waiting to be undone blocks a second one.
        const auto changed = connection.run("UPDATE meeting SET title = ?, title_auto = ?, updated_at = ?\n"
                                            "WHERE slug = ? AND title_auto IS NULL",
                                            {std::string(title), std::string(previousTitle), rowcoding::date(updatedAt),
                                             std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        if (*changed == 0) {
            return false;
        }
        const OutputTitleSource previous =
            stored && stored->titleSource ? *stored->titleSource : OutputTitleSource::initial;
        // A supplied record of another kind fails here, and the update above rolls back with it.
        if (const auto rewritten =
                rewriteTitleProvenance(connection, **id, provenance, OutputTitleSource::aiSuggested, true, previous);
            !rewritten) {
            return std::unexpected(rewritten.error());
        }
        return finishTitleChange(connection, slug);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::replaceTitleWithSuggestion(
    std::string_view slug, std::string_view title, jsonenc::Timestamp updatedAt, const OutputProvenance& provenance)
{
    if (provenance.contentKind != OutputContentKind::suggestedTitle) {
        return std::unexpected(OutputProvenanceError {});
    }
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto row = meeting(connection, MeetingKey::slug, slug);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return false;
        }
        const auto stored = storedTitleProvenance(connection, (*row)->id);
        const OutputTitleSource previous =
            stored && stored->titleSource ? *stored->titleSource : OutputTitleSource::initial;
        // Whoever chose the current title, it is replaced and kept for undo.
        const auto changed = connection.run("UPDATE meeting SET title = ?, title_auto = ?, updated_at = ? WHERE slug = ?",
                                            {std::string(title), (*row)->title, rowcoding::date(updatedAt),
                                             std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        if (*changed == 0) {
            return false;
        }
        if (const auto rewritten = rewriteTitleProvenance(connection, (*row)->id, provenance,
                                                          OutputTitleSource::aiSuggested, true, previous);
            !rewritten) {
            return std::unexpected(rewritten.error());
        }
        return finishTitleChange(connection, slug);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::restoreAutoTitle(std::string_view slug,
                                                                              jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto id = meetingIDForSlug(connection, slug);
        if (!id) {
            return std::unexpected(id.error());
        }
        if (!*id) {
            return false;
        }
        const auto changed = connection.run("UPDATE meeting SET title = title_auto, title_auto = NULL, updated_at = ?\n"
                                            "WHERE slug = ? AND title_auto IS NOT NULL",
                                            {rowcoding::date(updatedAt), std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        if (*changed == 0) {
            return false;  // nothing to undo
        }
        if (const auto restored = restoreTitleProvenance(connection, **id); !restored) {
            return std::unexpected(restored.error());
        }
        return finishTitleChange(connection, slug);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::updateProtocolLanguage(std::string_view slug,
                                                                                    std::string_view language,
                                                                                    std::string_view defaultLanguage,
                                                                                    jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> Result {
        // The first choice also records what the stored summary is written in; later ones only
        // change the choice.
        const auto changed = connection.run("UPDATE meeting\n"
                                            "SET protocol_language_applied = COALESCE(protocol_language_applied, ?),\n"
                                            "    protocol_language = ?, updated_at = ?\n"
                                            "WHERE slug = ?",
                                            {std::string(defaultLanguage), std::string(language),
                                             rowcoding::date(updatedAt), std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return *changed > 0;
    });
}
