// The database half of moving meetings between workspaces: the plan a confirmation shows. (The
// prune of the confirmations a move leaves behind rewrites saved voices: Meetings/Purge.)

#include "Meetings/Database/MeetingMovePlan.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

namespace {

using meetingqueries::forEachRow;
using meetingqueries::textSet;

std::string nfc(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer) {
        return text;
    }
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    const icu::UnicodeString normalized = normalizer->normalize(unicode, status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

struct MoveTarget {
    std::string slug;
    std::string id;
    WorkspaceID source;
};

// The meetings a request really moves: destination checked first, then every slug in request
// order (the first unknown one refuses), skipping repeats and meetings already there.
std::expected<std::vector<MoveTarget>, MeetingMoveError> validatedMoveTargets(Connection& connection,
                                                                              std::span<const std::string> slugs,
                                                                              const WorkspaceID& to)
{
    const auto workspace = connection.scalar("SELECT id FROM workspace WHERE id = ?", {to.rawValue});
    if (!workspace) {
        return std::unexpected(MeetingMoveError(workspace.error()));
    }
    if (!*workspace) {
        return std::unexpected(MeetingMoveError {MeetingMoveError::Kind::unknownWorkspace});
    }
    std::vector<MoveTarget> targets;
    std::set<std::string> seen;
    for (const auto& slug : slugs) {
        if (!seen.insert(slug).second) {
            continue;
        }
        const auto row = MeetingsDatabase::meeting(connection, MeetingsDatabase::MeetingKey::slug, slug);
        if (!row) {
            return std::unexpected(MeetingMoveError(row.error()));
        }
        if (!*row) {
            return std::unexpected(MeetingMoveError {MeetingMoveError::Kind::unknownMeeting, slug});
        }
        if ((*row)->workspaceID != to.rawValue) {
            targets.push_back({slug, (*row)->id, WorkspaceID {(*row)->workspaceID}});
        }
    }
    if (targets.empty()) {
        return std::unexpected(MeetingMoveError {MeetingMoveError::Kind::sameWorkspace});
    }
    return targets;
}

// One saved voice as the plan sees it.
struct VoiceConfirmations {
    bool isSynthetic = false;
    bool hasLegacyBaseline = false;
    std::vector<std::optional<std::string>> sourceSlugs;  // one per confirmation
};

std::expected<std::map<std::string, VoiceConfirmations>, DatabaseError> voices(Connection& connection,
                                                                               const WorkspaceID& workspace)
{
    std::map<std::string, VoiceConfirmations> result;
    const SqlValue args[] = {workspace.rawValue};
    auto read = forEachRow(connection,
                           "SELECT name, is_synthetic, legacy_baseline_json IS NOT NULL AS has_baseline "
                           "FROM speaker_profile WHERE workspace_id = ?",
                           args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                               rowcoding::ColumnReader r(row);
                               VoiceConfirmations voice {r.flag("is_synthetic"), r.flag("has_baseline"), {}};
                               const std::string name = r.text("name");
                               if (r.error()) {
                                   return std::unexpected(*r.error());
                               }
                               result.emplace(name, std::move(voice));
                               return {};
                           });
    if (!read) {
        return std::unexpected(read.error());
    }
    read = forEachRow(connection, "SELECT name, source_meeting_slug FROM speaker_confirmation WHERE workspace_id = ?",
                      args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                          rowcoding::ColumnReader r(row);
                          const std::string name = r.text("name");
                          auto slug = r.optionalText("source_meeting_slug");
                          if (r.error()) {
                              return std::unexpected(*r.error());
                          }
                          result[name].sourceSlugs.push_back(std::move(slug));
                          return {};
                      });
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

// Whether every confirmation came from a meeting of `leaving` (and there is at least one).
bool losesEveryConfirmation(const VoiceConfirmations& voice, const std::set<std::string>& leaving)
{
    return !voice.sourceSlugs.empty() && std::ranges::all_of(voice.sourceSlugs, [&](const auto& slug) {
        return slug && leaving.contains(*slug);
    });
}

std::expected<std::int64_t, DatabaseError> reviewedMeetingCount(Connection& connection,
                                                                const std::vector<MoveTarget>& targets)
{
    if (targets.empty()) {
        return 0;
    }
    std::string sql = "SELECT COUNT(DISTINCT meeting_id) FROM speaker_review_record\nWHERE meeting_id IN (";
    std::vector<SqlValue> ids;
    for (const auto& target : targets) {
        sql += ids.empty() ? "?" : ", ?";
        ids.emplace_back(target.id);
    }
    sql += ")";
    std::int64_t count = 0;
    const auto read = forEachRow(connection, sql, ids, [&](const Row& row) -> std::expected<void, DatabaseError> {
        const SqlValue value = row.valueAt(0);
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            count = *number;
        }
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return count;
}

}  // namespace

std::vector<std::string> sortedCanonically(std::vector<std::string> texts)
{
    // UTF-8 byte order is Unicode scalar order.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (auto& text : texts) {
        keyed.emplace_back(nfc(text), std::move(text));
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, text] : keyed) {
        sorted.push_back(std::move(text));
    }
    return sorted;
}

std::string disambiguatedVoiceName(std::string_view name, const std::optional<std::string>& sourceName,
                                   const std::set<std::string>& avoiding)
{
    const std::string base = std::string(name) + (sourceName ? " (" + *sourceName + ")" : std::string(" (moved)"));
    if (!avoiding.contains(base)) {
        return base;
    }
    for (std::int64_t suffix = 2;; ++suffix) {
        std::string candidate = base + " " + std::to_string(suffix);
        if (!avoiding.contains(candidate)) {
            return candidate;
        }
    }
}

std::expected<MeetingMovePlan, MeetingMoveError> MeetingsDatabase::meetingMovePlan(std::span<const std::string> slugs,
                                                                                   const WorkspaceID& to)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<MeetingMovePlan, MeetingMoveError> {
        const auto targets = validatedMoveTargets(connection, slugs, to);
        if (!targets) {
            return std::unexpected(targets.error());
        }
        MeetingMovePlan plan;
        plan.destination = to;
        std::set<std::string> leaving;
        for (const auto& target : *targets) {
            plan.slugs.push_back(target.slug);
            plan.sourceWorkspaceIDs.insert(target.source);
            leaving.insert(target.slug);
        }
        std::set<std::string> names;
        for (const WorkspaceID& source : plan.sourceWorkspaceIDs) {
            const auto saved = voices(connection, source);
            if (!saved) {
                return std::unexpected(MeetingMoveError(saved.error()));
            }
            for (const auto& [name, voice] : *saved) {
                // A synthetic voice or one with older voice data is never left with nothing to name.
                if (!voice.isSynthetic && !voice.hasLegacyBaseline && losesEveryConfirmation(voice, leaving)) {
                    names.insert(name);
                }
            }
        }
        const auto reviewed = reviewedMeetingCount(connection, *targets);
        if (!reviewed) {
            return std::unexpected(MeetingMoveError(reviewed.error()));
        }
        plan.reviewedMeetingCount = *reviewed;
        plan.peopleLosingLastMeeting = sortedCanonically({names.begin(), names.end()});
        return plan;
    });
}

std::expected<std::optional<SpeakerAuthorityRecord>, DatabaseError> MeetingsDatabase::tombstoneBasis(
    Connection& connection, const std::string& personID)
{
    std::optional<SpeakerAuthorityRecord> basis;
    const SqlValue args[] = {personID};
    const auto read = meetingqueries::forEachRow(
        connection,
        "SELECT basis_type, basis_recorded_at, basis_evidence, consent_text_version, attestation_text, "
        "created_app_version FROM person WHERE id = ? AND deleted_at IS NOT NULL",
        args, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            SpeakerAuthorityRecord record;
            record.basisType = r.text("basis_type");
            record.attestedAt = r.date("basis_recorded_at");
            record.evidence = r.optionalText("basis_evidence");
            record.consentTextVersion = r.int64("consent_text_version");
            record.attestationText = r.optionalText("attestation_text").value_or(std::string());
            record.appVersion = r.optionalText("created_app_version");
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            basis = std::move(record);
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return basis;
}

std::expected<std::int64_t, DatabaseError> MeetingsDatabase::tombstoneUnreferencedPersons(
    Connection& connection, std::optional<PersonDeletionReason> reason, jsonenc::Timestamp now)
{
    const auto marked = connection.run(
        "UPDATE person SET deleted_at = ?, deleted_reason = ?\nWHERE deleted_at IS NULL\n"
        "  AND id NOT IN (SELECT person_id FROM speaker_profile)",
        {rowcoding::date(now), std::string(reason ? toString(*reason) : "forgotten")});
    if (!marked) {
        return std::unexpected(marked.error());
    }
    return *marked;
}
