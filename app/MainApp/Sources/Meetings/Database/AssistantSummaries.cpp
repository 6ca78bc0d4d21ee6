// Summaries as assistants read them, and a rename on an assistant's request, which counts as
// the user's own rename.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/TextTrimming.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <set>

namespace {

constexpr std::string_view summaryColumns = "SELECT slug, title, started_at, protocol_md, protocol_stale FROM meeting";

std::expected<AssistantSummaryRecord, DatabaseError> summaryRecord(const Row& row)
{
    rowcoding::ColumnReader r(row);
    AssistantSummaryRecord record {r.text("slug"), r.text("title"), r.date("started_at"), r.optionalText("protocol_md"),
                                   r.optionalInt64("protocol_stale").value_or(0) != 0};
    if (r.error()) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "meeting"});
    }
    return record;
}

// Equal as Unicode text: precomposed and combining accents are the same letter; case counts.
bool canonicallyEqual(std::string_view a, std::string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) {
        return a == b;
    }
    const auto normalized = [&](std::string_view text) {
        const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
        return nfc->normalize(unicode, status);
    };
    return normalized(a) == normalized(b) && U_SUCCESS(status);
}

}  // namespace

std::expected<std::optional<AssistantSummaryRecord>, MeetingsDatabaseError> MeetingsDatabase::assistantSummary(
    std::string_view slug)
{
    using Result = std::expected<std::optional<AssistantSummaryRecord>, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::optional<AssistantSummaryRecord> found;
        const auto read = connection.query(std::string(summaryColumns) + " WHERE slug = ?", {std::string(slug)},
                                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                                               auto record = summaryRecord(row);
                                               if (!record) {
                                                   return std::unexpected(record.error());
                                               }
                                               found = std::move(*record);
                                               return {};
                                           });
        if (!read) {
            return std::unexpected(read.error());
        }
        return found;
    });
}

std::expected<std::map<std::string, AssistantSummaryRecord>, MeetingsDatabaseError> MeetingsDatabase::assistantSummaries(
    const std::vector<std::string>& slugs)
{
    using Result = std::expected<std::map<std::string, AssistantSummaryRecord>, MeetingsDatabaseError>;
    if (slugs.empty() || slugs.size() > 20 || std::set<std::string>(slugs.begin(), slugs.end()).size() != slugs.size()) {
        return std::map<std::string, AssistantSummaryRecord> {};
    }
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::string sql = std::string(summaryColumns) + " WHERE slug IN (";
        for (std::size_t i = 0; i < slugs.size(); ++i) {
            sql += i ? ",?" : "?";
        }
        auto statement = connection.prepare(sql + ")");
        if (!statement) {
            return std::unexpected(statement.error());
        }
        for (std::size_t i = 0; i < slugs.size(); ++i) {
            statement->bind(int(i + 1), slugs[i]);
        }
        std::map<std::string, AssistantSummaryRecord> records;
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            const Row row = statement->row();
            auto record = summaryRecord(row);
            if (!record) {
                return std::unexpected(record.error());
            }
            records.emplace(record->slug, std::move(*record));
        }
        return records;
    });
}

std::expected<std::optional<AssistantMeetingRenameResult>, AssistantRenameFailure> MeetingsDatabase::assistantRenameMeeting(
    std::string_view slug, std::string_view title, jsonenc::Timestamp updatedAt)
{
    using Result = std::expected<std::optional<AssistantMeetingRenameResult>, AssistantRenameFailure>;
    const std::string trimmed(texttrim::trimWhitespaceAndNewlines(title));
    if (trimmed.empty()) {
        return std::unexpected(AssistantMeetingRenameError::invalidTitle);
    }
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto fail = [](const MeetingsDatabaseError& error) { return std::unexpected(AssistantRenameFailure(error)); };
        std::optional<std::pair<std::string, std::string>> stored;  // id, title
        const auto read = connection.query("SELECT id, title FROM meeting WHERE slug = ?", {std::string(slug)},
                                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                                               auto id = row.optionalText("id");
                                               auto current = row.optionalText("title");
                                               if (id && current && *id && *current) {
                                                   stored.emplace(std::move(**id), std::move(**current));
                                               }
                                               return {};
                                           });
        if (!read) {
            return fail(read.error());
        }
        if (!stored) {
            return std::optional<AssistantMeetingRenameResult>();
        }
        const auto& [id, previous] = *stored;
        if (canonicallyEqual(previous, trimmed)) {
            return std::optional(AssistantMeetingRenameResult {std::string(slug), previous, false, std::nullopt});
        }
        const auto updated = connection.run("UPDATE meeting SET title = ?, title_auto = NULL, updated_at = ? WHERE slug = ?",
                                            {trimmed, rowcoding::date(updatedAt), std::string(slug)});
        if (!updated) {
            return fail(updated.error());
        }
        if (const auto provenance =
                rewriteTitleProvenance(connection, id, std::nullopt, OutputTitleSource::manual, true, std::nullopt);
            !provenance) {
            return fail(provenance.error());
        }
        if (const auto rebuilt = rebuildSearchIndex(connection, id); !rebuilt) {
            return fail(rebuilt.error());
        }
        return std::optional(AssistantMeetingRenameResult {std::string(slug), trimmed, true, previous});
    });
}
