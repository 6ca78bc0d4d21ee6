#include "Meetings/People/SpeakerErasure.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/Voices/SpeakerPseudonym.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

namespace people {
namespace {

using meetingqueries::forEachRow;
using meetingqueries::records;

bool isWordCodePoint(UChar32 c)
{
    if (c < 0) {
        return false;
    }
    const auto type = u_charType(c);
    return u_isalnum(c) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_ENCLOSING_MARK || c == '_';
}

UChar32 codePointBefore(const std::string& text, std::size_t offset)
{
    auto index = std::int32_t(offset);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, index, c);
    return c;
}

UChar32 codePointAt(const std::string& text, std::size_t offset)
{
    auto index = std::int32_t(offset);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, std::int32_t(text.size()), c);
    return c;
}

std::expected<std::vector<std::string>, DatabaseError> texts(Connection& connection, std::string_view sql,
                                                             std::span<const SqlValue> args)
{
    auto set = meetingqueries::textSet(connection, sql, args);
    if (!set) {
        return std::unexpected(set.error());
    }
    return std::vector<std::string>(set->begin(), set->end());
}

std::expected<SpeakerErasurePlan, DatabaseError> erasurePlan(const std::string& name, const WorkspaceID& workspace,
                                                             Connection& connection)
{
    SpeakerErasurePlan plan {name, workspace, {}, 0, {}};
    const SqlValue byName[] = {workspace.rawValue, name};
    auto slugs = texts(connection,
                       "SELECT DISTINCT m.slug FROM meeting m\nJOIN transcript_turn t ON t.meeting_id = m.id\n"
                       "WHERE m.workspace_id = ? AND t.speaker = ?",
                       byName);
    if (!slugs) {
        return std::unexpected(slugs.error());
    }
    plan.meetingSlugs = std::move(*slugs);
    const auto mentioning = connection.scalar("SELECT count(*) FROM meeting m\nWHERE m.workspace_id = ?\n"
                                              "  AND m.protocol_md IS NOT NULL\n  AND instr(m.protocol_md, ?) > 0\n"
                                              "  AND EXISTS (\n      SELECT 1 FROM transcript_turn t\n"
                                              "      WHERE t.meeting_id = m.id AND t.speaker = ?\n  )",
                                              {workspace.rawValue, name, name});
    if (!mentioning) {
        return std::unexpected(mentioning.error());
    }
    if (*mentioning) {
        if (const auto* count = std::get_if<std::int64_t>(&**mentioning)) {
            plan.protocolsMentioning = *count;
        }
    }
    auto blocking = texts(connection,
                          "SELECT ns.slug FROM naming_session ns\nJOIN meeting m ON m.slug = ns.slug\n"
                          "WHERE m.workspace_id = ? AND instr(ns.payload, ?) > 0",
                          byName);
    if (!blocking) {
        return std::unexpected(blocking.error());
    }
    plan.blockingNamingSessions = std::move(*blocking);
    return plan;
}

// Any string value or object key equal to the name, at any depth.
bool namesPerson(const nlohmann::json& value, const std::string& name)
{
    if (value.is_string()) {
        return value.get_ref<const std::string&>() == name;
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == name || namesPerson(member, name)) {
                return true;
            }
        }
        return false;
    }
    if (value.is_array()) {
        return std::ranges::any_of(value, [&](const nlohmann::json& element) { return namesPerson(element, name); });
    }
    return false;
}

bool candidatesName(const std::optional<std::string>& json, const std::string& name)
{
    if (!json) {
        return false;
    }
    const auto list = vocalbrook::parseJson(*json);
    if (!list.is_array()) {
        return false;
    }
    return std::ranges::any_of(list, [&](const nlohmann::json& candidate) {
        const auto found = candidate.is_object() ? candidate.find("name") : candidate.end();
        return found != candidate.end() && found->is_string() && found->get_ref<const std::string&>() == name;
    });
}

std::expected<std::int64_t, DatabaseError> deleteByID(Connection& connection, std::string_view table,
                                                      const std::vector<SqlValue>& ids)
{
    std::int64_t deleted = 0;
    for (const SqlValue& id : ids) {
        const auto done = connection.run("DELETE FROM " + std::string(table) + " WHERE id = ?", {id});
        if (!done) {
            return std::unexpected(done.error());
        }
        deleted += *done;
    }
    return deleted;
}

std::expected<std::int64_t, DatabaseError> deleteRecognitionEvents(const std::string& name,
                                                                   const WorkspaceID& workspace,
                                                                   Connection& connection)
{
    std::vector<SqlValue> ids;
    const SqlValue args[] = {workspace.rawValue};
    const auto read = forEachRow(
        connection, "SELECT id, auto_name, user_name, top_candidates FROM recognition_event WHERE workspace_id = ?",
        args, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            const std::int64_t id = r.int64("id");
            const auto autoName = r.optionalText("auto_name");
            const auto userName = r.optionalText("user_name");
            const auto candidates = r.optionalText("top_candidates");
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            if (autoName == name || userName == name || candidatesName(candidates, name)) {
                ids.emplace_back(id);
            }
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return deleteByID(connection, "recognition_event", ids);
}

std::expected<std::int64_t, DatabaseError> deletePendingRepairs(const std::string& name, const WorkspaceID& workspace,
                                                                Connection& connection)
{
    std::vector<SqlValue> ids;
    const SqlValue args[] = {workspace.rawValue};
    const auto read = forEachRow(
        connection,
        "SELECT r.id, r.payload_json FROM speaker_profile_repair r JOIN meeting m ON m.id = r.meeting_id "
        "WHERE m.workspace_id = ?",
        args, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            std::string id = r.text("id");
            const std::string payload = r.text("payload_json");
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            const auto document = vocalbrook::parseJson(payload);
            if (!document.is_discarded() && namesPerson(document, name)) {
                ids.emplace_back(std::move(id));
            }
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return deleteByID(connection, "speaker_profile_repair", ids);
}

std::expected<std::vector<TranscriptTurnRow>, DatabaseError> turnsOf(Connection& connection,
                                                                     const std::string& meetingID)
{
    const SqlValue args[] = {meetingID};
    return records<TranscriptTurnRow>(connection, "SELECT * FROM transcript_turn WHERE meeting_id = ? ORDER BY idx",
                                      args);
}

std::string replacementLabel(const std::vector<TranscriptTurnRow>& turns, const std::string& name)
{
    std::set<std::string> taken;
    for (const TranscriptTurnRow& turn : turns) {
        taken.insert(turn.speaker);
    }
    taken.erase(name);
    return SpeakerPseudonym::nextAvailable(taken);
}

// Relabels one meeting; returns its replacement label.
std::expected<std::string, MeetingsDatabaseError> deName(const std::string& name, const MeetingRow& meeting,
                                                         Connection& connection, VoiceTimestamp now,
                                                         SpeakerErasureOutcome& outcome)
{
    auto turns = turnsOf(connection, meeting.id);
    if (!turns) {
        return std::unexpected(turns.error());
    }
    const std::string label = replacementLabel(*turns, name);
    std::int64_t relabelled = 0;
    for (TranscriptTurnRow& turn : *turns) {
        if (turn.speaker == name) {
            turn.speaker = label;
            ++relabelled;
        }
    }
    if (meeting.protocolMD) {
        const NameReplacement replaced = replaceWholeName(*meeting.protocolMD, name, label);
        if (replaced.replaced > 0) {
            const auto updated =
                connection.run("UPDATE meeting SET protocol_md = ? WHERE id = ?", {replaced.text, meeting.id});
            if (!updated) {
                return std::unexpected(updated.error());
            }
            ++outcome.protocolsRewritten;
        }
    }
    const SqlValue args[] = {meeting.id};
    auto corrections = records<TranscriptCorrectionRow>(
        connection, "SELECT * FROM transcript_correction WHERE meeting_id = ? ORDER BY turn_idx, corrected_utf16_start",
        args);
    if (!corrections) {
        return std::unexpected(corrections.error());
    }
    TranscriptReplacementPayload payload {TranscriptTurnRenderer::render(*turns), std::move(*turns),
                                          std::move(*corrections), std::nullopt};
    const auto replaced = MeetingsDatabase::replaceTranscriptPayload(connection, meeting.id, payload, now, true);
    if (!replaced) {
        return std::unexpected(replaced.error());
    }
    outcome.turnsRewritten += relabelled;
    ++outcome.meetingsRewritten;
    return label;
}

// The review records of the workspace follow the transcripts: the confirmed name takes the
// meeting's label, a suggestion of the person is dropped.
std::expected<void, DatabaseError> relabelReviewRecords(const std::string& name, const WorkspaceID& workspace,
                                                        const std::map<std::string, std::string>& labelByMeeting,
                                                        Connection& connection)
{
    const SqlValue args[] = {workspace.rawValue, name};
    const auto meetings = meetingqueries::textSet(connection,
                                                  "SELECT DISTINCT r.meeting_id FROM speaker_review_record r "
                                                  "JOIN meeting m ON m.id = r.meeting_id "
                                                  "WHERE m.workspace_id = ? AND r.confirmed_name = ?",
                                                  args);
    if (!meetings) {
        return std::unexpected(meetings.error());
    }
    for (const std::string& meetingID : *meetings) {
        std::string label;
        if (const auto found = labelByMeeting.find(meetingID); found != labelByMeeting.end()) {
            label = found->second;
        } else {
            const auto turns = turnsOf(connection, meetingID);
            if (!turns) {
                return std::unexpected(turns.error());
            }
            label = replacementLabel(*turns, name);
        }
        const auto updated = connection.run(
            "UPDATE speaker_review_record SET confirmed_name = ? WHERE meeting_id = ? AND confirmed_name = ?",
            {label, meetingID, name});
        if (!updated) {
            return std::unexpected(updated.error());
        }
    }
    const auto cleared = connection.run(
        "UPDATE speaker_review_record SET suggested_name = NULL WHERE suggested_name = ? "
        "AND meeting_id IN (SELECT id FROM meeting WHERE workspace_id = ?)",
        {name, workspace.rawValue});
    if (!cleared) {
        return std::unexpected(cleared.error());
    }
    return {};
}

}  // namespace

NameReplacement replaceWholeName(const std::string& text, const std::string& name, const std::string& label)
{
    NameReplacement result;
    if (name.empty()) {
        result.text = text;
        return result;
    }
    std::size_t position = 0;
    for (;;) {
        const std::size_t found = text.find(name, position);
        if (found == std::string::npos) {
            break;
        }
        const std::size_t end = found + name.size();
        const bool startsWord = found == 0 || !isWordCodePoint(codePointBefore(text, found));
        const bool endsWord = end == text.size() || !isWordCodePoint(codePointAt(text, end));
        if (startsWord && endsWord) {
            result.text.append(text, position, found - position);
            result.text += label;
            position = end;
            ++result.replaced;
        } else {
            // Step past this occurrence's first code point only: a later occurrence may overlap it.
            std::int32_t next = std::int32_t(found);
            U8_FWD_1(reinterpret_cast<const std::uint8_t*>(text.data()), next, std::int32_t(text.size()));
            result.text.append(text, position, std::size_t(next) - position);
            position = std::size_t(next);
        }
    }
    result.text.append(text, position);
    return result;
}

std::expected<SpeakerErasurePlan, SpeakerErasureError> speakerErasurePlan(MeetingsDatabase& database,
                                                                         const std::string& name,
                                                                         const WorkspaceID& workspace)
{
    return database.queue().read([&](Connection& connection) -> std::expected<SpeakerErasurePlan, SpeakerErasureError> {
        auto plan = erasurePlan(name, workspace, connection);
        if (!plan) {
            return std::unexpected(plan.error());
        }
        return std::move(*plan);
    });
}

std::expected<SpeakerErasureOutcome, SpeakerErasureError> forgetSpeaker(MeetingsDatabase& database,
                                                                       const std::string& name,
                                                                       const WorkspaceID& workspace,
                                                                       VoiceTimestamp now)
{
    return database.queue().write(
        [&](Connection& connection) -> std::expected<SpeakerErasureOutcome, SpeakerErasureError> {
            const auto plan = erasurePlan(name, workspace, connection);
            if (!plan) {
                return std::unexpected(plan.error());
            }
            if (!plan->blockingNamingSessions.empty()) {
                return std::unexpected(SpeakerErasureError::namingInProgress(plan->blockingNamingSessions));
            }
            SpeakerErasureOutcome outcome;
            std::map<std::string, std::string> labelByMeeting;
            for (const std::string& slug : plan->meetingSlugs) {
                const auto meeting = MeetingsDatabase::meeting(connection, slug, workspace);
                if (!meeting) {
                    return std::unexpected(meeting.error());
                }
                if (!*meeting) {
                    continue;
                }
                const auto label = deName(name, **meeting, connection, now, outcome);
                if (!label) {
                    return std::unexpected(label.error());
                }
                labelByMeeting.emplace((*meeting)->id, *label);
                outcome.rewrittenMeetingSlugs.push_back(slug);
            }
            if (const auto relabelled = relabelReviewRecords(name, workspace, labelByMeeting, connection);
                !relabelled) {
                return std::unexpected(relabelled.error());
            }
            const auto events = deleteRecognitionEvents(name, workspace, connection);
            if (!events) {
                return std::unexpected(events.error());
            }
            outcome.recognitionEventsDeleted = *events;
            const auto repairs = deletePendingRepairs(name, workspace, connection);
            if (!repairs) {
                return std::unexpected(repairs.error());
            }
            outcome.pendingRepairsDeleted = *repairs;
            auto speakers = readProfiles(workspace, connection);
            if (!speakers) {
                return std::unexpected(speakers.error());
            }
            if (std::ranges::any_of(*speakers, [&](const StoredSpeaker& s) { return s.name == name; })) {
                std::erase_if(*speakers, [&](const StoredSpeaker& s) { return s.name == name; });
                const auto written = writeProfiles(
                    *speakers, workspace, connection,
                    SpeakerProfileWriteContext::removal(PersonDeletionReason::forgotten, now));
                if (!written) {
                    return std::unexpected(written.error());
                }
                outcome.profileDeleted = true;
            }
            return outcome;
        });
}

}  // namespace people

std::string SpeakerErasureError::userMessage() const
{
    switch (kind) {
    case Kind::namingInProgress:
        return "Finish naming speakers for " + std::to_string(slugs.size()) +
               " meeting(s) first. Otherwise saving that dialog would bring this voice back.";
    case Kind::database:
        return database ? database->userMessage() : std::string("The meetings database could not be changed.");
    }
    return {};
}
