#include "Meetings/People/SpeakerProfiles.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/TranscriptRows.h"
#include "Naming/Voices/SpeakerProfileExpiry.h"
#include "Support/Logging.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <set>

TALLYHOLLOW_LOG(speakerProfilesLog, "SpeakerProfiles")

namespace people {
namespace {

using meetingqueries::forEachRow;

// NULL when the voice has no baseline or it cannot be written; the voice is saved without it.
std::optional<std::string> encodeBaselineColumn(const std::optional<SpeakerVoiceBaseline>& baseline,
                                                const std::string& name)
{
    if (!baseline) {
        return std::nullopt;
    }
    auto text = encodeBaseline(*baseline);
    if (!text) {
        const bool utf8 = text.error().kind == VoiceCodingError::Kind::invalidUtf8;
        qCCritical(speakerProfilesLog).noquote()
            << logging::Line("speaker_baseline_encode_failed")
                   .field("name", logging::Private {name})
                   .field("error", utf8 ? std::string("non_utf8") : text.error().description())
                   .text();
        return std::nullopt;
    }
    return std::move(*text);
}

std::optional<SpeakerVoiceBaseline> decodeBaselineColumn(const std::optional<std::string>& text,
                                                         const std::string& name)
{
    if (!text) {
        return std::nullopt;
    }
    auto baseline = decodeBaseline(*text);
    if (!baseline) {
        qCCritical(speakerProfilesLog).noquote()
            << logging::Line("speaker_baseline_decode_failed")
                   .field("name", logging::Private {name})
                   .field("error", baseline.error().description())
                   .text();
        return std::nullopt;
    }
    return std::move(*baseline);
}

std::optional<Embedding> optionalVector(const std::optional<std::vector<std::uint8_t>>& bytes)
{
    if (!bytes) {
        return std::nullopt;
    }
    return Float32Vector::decode(SqlBlob {*bytes});
}

struct PersonState {
    bool live = false;
};

std::expected<std::optional<PersonState>, DatabaseError> person(Connection& connection, const std::string& id)
{
    std::optional<PersonState> found;
    const SqlValue args[] = {id};
    const auto read = forEachRow(connection, "SELECT deleted_at FROM person WHERE id = ?", args,
                                 [&](const Row& row) -> std::expected<void, DatabaseError> {
                                     found = PersonState {row.isNull("deleted_at")};
                                     return {};
                                 });
    if (!read) {
        return std::unexpected(read.error());
    }
    return found;
}

}  // namespace

std::expected<std::vector<StoredSpeaker>, DatabaseError> readProfiles(const WorkspaceID& workspace,
                                                                      Connection& connection)
{
    const SqlValue args[] = {workspace.rawValue};
    std::vector<StoredSpeaker> speakers;
    auto read = forEachRow(
        connection,
        "SELECT name, person_id, centroid, centroid_sample_count, last_used, use_count, is_synthetic, "
        "legacy_baseline_json FROM speaker_profile WHERE workspace_id = ? ORDER BY name",
        args, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            StoredSpeaker speaker;
            speaker.name = r.text("name");
            speaker.personID = r.text("person_id");
            speaker.centroid = optionalVector(r.optionalBytes("centroid"));
            speaker.centroidSampleCount = r.int64("centroid_sample_count");
            speaker.lastUsed = r.optionalDate("last_used");
            speaker.useCount = r.int64("use_count");
            speaker.isSynthetic = r.flag("is_synthetic");
            const auto baseline = r.optionalText("legacy_baseline_json");
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            speaker.legacyBaseline = decodeBaselineColumn(baseline, speaker.name);
            speakers.push_back(std::move(speaker));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    std::map<std::string, std::vector<Embedding>> samples;
    read = forEachRow(connection,
                      "SELECT name, embedding FROM speaker_recent_sample WHERE workspace_id = ? ORDER BY name, idx",
                      args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                          rowcoding::ColumnReader r(row);
                          std::string name = r.text("name");
                          const auto bytes = r.bytes("embedding");
                          if (r.error()) {
                              return std::unexpected(*r.error());
                          }
                          samples[std::move(name)].push_back(Float32Vector::decode(SqlBlob {bytes}));
                          return {};
                      });
    if (!read) {
        return std::unexpected(read.error());
    }
    std::map<std::string, std::vector<SpeakerConfirmation>> confirmations;
    read = forEachRow(connection,
                      "SELECT name, id, source_meeting_slug, cluster_id, embedding, speaking_time, created_at "
                      "FROM speaker_confirmation WHERE workspace_id = ? ORDER BY name, idx",
                      args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                          rowcoding::ColumnReader r(row);
                          std::string name = r.text("name");
                          SpeakerConfirmation confirmation;
                          confirmation.id = r.text("id");
                          confirmation.sourceMeetingSlug = r.optionalText("source_meeting_slug");
                          confirmation.clusterID = r.text("cluster_id");
                          confirmation.embedding = Float32Vector::decode(SqlBlob {r.bytes("embedding")});
                          confirmation.speakingTime = r.real("speaking_time");
                          confirmation.createdAt = r.date("created_at");
                          if (r.error()) {
                              return std::unexpected(*r.error());
                          }
                          confirmations[std::move(name)].push_back(std::move(confirmation));
                          return {};
                      });
    if (!read) {
        return std::unexpected(read.error());
    }
    for (StoredSpeaker& speaker : speakers) {
        if (auto found = samples.find(speaker.name); found != samples.end()) {
            speaker.embeddings = std::move(found->second);
        }
        if (auto found = confirmations.find(speaker.name); found != confirmations.end()) {
            speaker.confirmations = std::move(found->second);
        }
    }
    return speakers;
}

std::optional<std::string> mintableBasis(const StoredSpeaker& speaker, const SpeakerAuthorityRecord* authority)
{
    if (authority) {
        return authority->basisType;
    }
    if (speaker.isSynthetic) {
        return std::string("synthetic-debug");
    }
    return std::nullopt;
}

std::expected<std::optional<std::string>, DatabaseError> mintPerson(const StoredSpeaker& speaker,
                                                                    const WorkspaceID& workspace,
                                                                    const SpeakerProfileWriteContext& context,
                                                                    Connection& connection)
{
    const auto found = context.authorities.find(speaker.name);
    const SpeakerAuthorityRecord* authority = found == context.authorities.end() ? nullptr : &found->second;
    const auto basis = mintableBasis(speaker, authority);
    if (!basis) {
        return std::nullopt;
    }
    std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const auto optionalText = [](const std::optional<std::string>& text) -> SqlValue {
        return text ? SqlValue {*text} : SqlValue {SqlNull {}};
    };
    const std::optional<std::string> appVersion = authority && authority->appVersion ? authority->appVersion
                                                                                     : context.appVersion;
    const auto inserted = connection.run(
        "INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at, basis_evidence, "
        "consent_text_version, attestation_text, created_app_version, last_used_at, deleted_at, deleted_reason, "
        "merged_into) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, NULL)",
        {id, workspace.rawValue, rowcoding::date(context.now), *basis,
         rowcoding::date(authority ? authority->attestedAt : context.now),
         optionalText(authority ? authority->evidence : std::nullopt),
         std::int64_t {authority ? authority->consentTextVersion : 0},
         optionalText(authority ? std::optional<std::string>(authority->attestationText) : std::nullopt),
         optionalText(appVersion), rowcoding::optionalDate(speaker.lastUsed)});
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    return id;
}

std::expected<std::int64_t, DatabaseError> tombstoneUnreferencedPersons(const SpeakerProfileWriteContext& context,
                                                                        Connection& connection)
{
    const auto marked = MeetingsDatabase::tombstoneUnreferencedPersons(connection, context.tombstoneReason,
                                                                       context.now);
    if (!marked) {
        return std::unexpected(marked.error());
    }
    for (const auto& [absorbed, survivor] : context.mergedInto) {
        // A person still referenced by a voice is live and stays as it is.
        const auto merged = connection.run(
            "UPDATE person SET merged_into = ?, deleted_reason = ?\nWHERE id = ? AND deleted_at IS NOT NULL",
            {survivor, std::string(toString(PersonDeletionReason::merged)), absorbed});
        if (!merged) {
            return std::unexpected(merged.error());
        }
    }
    return *marked;
}

namespace {

// Removes the rows of the stored voices that `speakers` does not hold unchanged; returns the
// names whose rows stay as they are.
std::expected<std::set<std::string>, DatabaseError> removeChangedVoices(const std::vector<StoredSpeaker>& stored,
                                                                        const std::vector<StoredSpeaker>& speakers,
                                                                        const WorkspaceID& workspace,
                                                                        Connection& connection)
{
    std::map<std::string, const StoredSpeaker*> before;
    for (const StoredSpeaker& speaker : stored) {
        before.emplace(speaker.name, &speaker);
    }
    std::set<std::string> unchanged;
    for (const StoredSpeaker& speaker : speakers) {
        if (const auto found = before.find(speaker.name); found != before.end() && *found->second == speaker) {
            unchanged.insert(speaker.name);
        }
    }
    for (const char* table : {"speaker_confirmation", "speaker_recent_sample", "speaker_profile"}) {
        auto remove = connection.prepare(std::string("DELETE FROM ") + table + " WHERE workspace_id = ? AND name = ?");
        if (!remove) {
            return std::unexpected(remove.error());
        }
        for (const StoredSpeaker& speaker : stored) {
            if (unchanged.contains(speaker.name)) {
                continue;
            }
            remove->reset();
            remove->bind(1, workspace.rawValue).bind(2, speaker.name);
            if (const auto done = remove->run(); !done) {
                return std::unexpected(done.error());
            }
        }
    }
    return unchanged;
}

std::expected<void, DatabaseError> writeVoices(const std::vector<StoredSpeaker>& speakers,
                                               const std::vector<StoredSpeaker>* stored, const WorkspaceID& workspace,
                                               Connection& connection, const SpeakerProfileWriteContext& context)
{
    std::set<std::string> unchanged;
    if (stored) {
        auto kept = removeChangedVoices(*stored, speakers, workspace, connection);
        if (!kept) {
            return std::unexpected(kept.error());
        }
        unchanged = std::move(*kept);
    } else {
        for (const char* table : {"speaker_confirmation", "speaker_recent_sample", "speaker_profile"}) {
            const auto deleted =
                connection.run(std::string("DELETE FROM ") + table + " WHERE workspace_id = ?", {workspace.rawValue});
            if (!deleted) {
                return std::unexpected(deleted.error());
            }
        }
    }
    // One prepared statement per table, rebound for every row: a write of hundreds of voices
    // with their confirmations stays one pass.
    auto profileInsert = connection.prepare(
        "INSERT INTO speaker_profile (workspace_id, name, person_id, centroid, centroid_sample_count, last_used, "
        "use_count, is_synthetic, legacy_baseline_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto sampleInsert = connection.prepare(
        "INSERT INTO speaker_recent_sample (workspace_id, name, idx, embedding) VALUES (?, ?, ?, ?)");
    auto confirmationInsert = connection.prepare(
        "INSERT INTO speaker_confirmation (workspace_id, name, idx, id, source_meeting_slug, cluster_id, embedding, "
        "speaking_time, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (auto* statement : {&profileInsert, &sampleInsert, &confirmationInsert}) {
        if (!*statement) {
            return std::unexpected(statement->error());
        }
    }
    for (const StoredSpeaker& speaker : speakers) {
        if (unchanged.contains(speaker.name)) {
            continue;
        }
        std::optional<std::string> personID;
        bool refused = false;
        if (speaker.personID) {
            const auto existing = person(connection, *speaker.personID);
            if (!existing) {
                return std::unexpected(existing.error());
            }
            if (*existing && (*existing)->live) {
                const auto moved = connection.run("UPDATE person SET workspace_id = ?, last_used_at = ? WHERE id = ?",
                                                  {workspace.rawValue, rowcoding::optionalDate(speaker.lastUsed),
                                                   *speaker.personID});
                if (!moved) {
                    return std::unexpected(moved.error());
                }
                personID = speaker.personID;
            } else if (*existing) {
                refused = true;  // a tombstone never comes back
            }
        }
        if (!personID && !refused) {
            auto minted = mintPerson(speaker, workspace, context, connection);
            if (!minted) {
                return std::unexpected(minted.error());
            }
            personID = std::move(*minted);
        }
        if (!personID) {
            qCInfo(speakerProfilesLog).noquote()
                << logging::Line("profile_write_refused").field("attested", context.authorities.contains(speaker.name)).text();
            continue;
        }
        Statement& profile = *profileInsert;
        profile.reset();
        profile.bind(1, workspace.rawValue)
            .bind(2, speaker.name)
            .bind(3, *personID)
            .bind(4, speaker.centroid ? SqlValue {Float32Vector::encode(*speaker.centroid)} : SqlValue {SqlNull {}})
            .bind(5, speaker.centroidSampleCount)
            .bind(6, rowcoding::optionalDate(speaker.lastUsed))
            .bind(7, speaker.useCount)
            .bind(8, speaker.isSynthetic)
            .bind(9, encodeBaselineColumn(speaker.legacyBaseline, speaker.name));
        if (const auto done = profile.run(); !done) {
            return std::unexpected(done.error());
        }
        for (std::size_t idx = 0; idx < speaker.embeddings.size(); ++idx) {
            Statement& sample = *sampleInsert;
            sample.reset();
            sample.bind(1, workspace.rawValue)
                .bind(2, speaker.name)
                .bind(3, std::int64_t(idx))
                .bind(4, Float32Vector::encode(speaker.embeddings[idx]));
            if (const auto done = sample.run(); !done) {
                return std::unexpected(done.error());
            }
        }
        for (std::size_t idx = 0; idx < speaker.confirmations.size(); ++idx) {
            const SpeakerConfirmation& confirmation = speaker.confirmations[idx];
            Statement& row = *confirmationInsert;
            row.reset();
            row.bind(1, workspace.rawValue)
                .bind(2, speaker.name)
                .bind(3, std::int64_t(idx))
                .bind(4, confirmation.id)
                .bind(5, confirmation.sourceMeetingSlug)
                .bind(6, confirmation.clusterID)
                .bind(7, Float32Vector::encode(confirmation.embedding))
                .bind(8, confirmation.speakingTime)
                .bind(9, rowcoding::date(confirmation.createdAt));
            if (const auto done = row.run(); !done) {
                return std::unexpected(done.error());
            }
        }
    }
    const auto tombstoned = tombstoneUnreferencedPersons(context, connection);
    if (!tombstoned) {
        return std::unexpected(tombstoned.error());
    }
    return {};
}

}  // namespace

std::expected<void, DatabaseError> writeProfiles(const std::vector<StoredSpeaker>& speakers,
                                                 const WorkspaceID& workspace, Connection& connection,
                                                 const SpeakerProfileWriteContext& context)
{
    return writeVoices(speakers, nullptr, workspace, connection, context);
}

std::expected<void, DatabaseError> writeProfileChanges(const std::vector<StoredSpeaker>& stored,
                                                       const std::vector<StoredSpeaker>& speakers,
                                                       const WorkspaceID& workspace, Connection& connection,
                                                       const SpeakerProfileWriteContext& context)
{
    return writeVoices(speakers, &stored, workspace, connection, context);
}

std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles(MeetingsDatabase& database,
                                                                             const WorkspaceID& workspace)
{
    return database.queue().read([&](Connection& connection) { return readProfiles(workspace, connection); });
}

std::expected<void, DatabaseError> replaceSpeakerProfiles(MeetingsDatabase& database,
                                                          const std::vector<StoredSpeaker>& speakers,
                                                          const WorkspaceID& workspace,
                                                          const SpeakerProfileWriteContext& context)
{
    return database.queue().write(
        [&](Connection& connection) { return writeProfiles(speakers, workspace, connection, context); });
}

std::expected<void, DatabaseError> mutateSpeakerProfiles(MeetingsDatabase& database, const WorkspaceID& workspace,
                                                         const SpeakerProfileWriteContext& context,
                                                         const SpeakerProfileStore::Change& change)
{
    return database.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto stored = readProfiles(workspace, connection);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        auto speakers = *stored;
        change(speakers);
        return writeProfileChanges(*stored, speakers, workspace, connection, context);
    });
}

std::expected<std::int64_t, DatabaseError> speakerProfileCount(MeetingsDatabase& database,
                                                               const WorkspaceID& workspace)
{
    return database.queue().read([&](Connection& connection) -> std::expected<std::int64_t, DatabaseError> {
        const auto count =
            connection.scalar("SELECT count(*) FROM speaker_profile WHERE workspace_id = ?", {workspace.rawValue});
        if (!count) {
            return std::unexpected(count.error());
        }
        const auto* number = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
        return number ? *number : 0;
    });
}

std::expected<std::vector<std::string>, DatabaseError> expireSpeakerProfiles(MeetingsDatabase& database,
                                                                             VoiceTimestamp inactiveBefore,
                                                                             VoiceTimestamp now)
{
    const auto workspaces = database.queue().read([](Connection& connection) {
        return meetingqueries::textSet(connection, "SELECT id FROM workspace ORDER BY sort_order, id");
    });
    if (!workspaces) {
        return std::unexpected(workspaces.error());
    }
    std::set<std::string> removed;
    for (const std::string& id : *workspaces) {
        const WorkspaceID workspace {id};
        // Only a workspace where something expired is rewritten, so a sweep that finds nothing
        // leaves every voice and person as it is.
        const auto result = database.queue().write([&](Connection& connection)
                                                       -> std::expected<std::vector<std::string>, DatabaseError> {
            auto speakers = readProfiles(workspace, connection);
            if (!speakers) {
                return std::unexpected(speakers.error());
            }
            auto names = SpeakerProfileExpiry::expiredNames(*speakers, inactiveBefore);
            if (names.empty()) {
                return names;
            }
            const std::set<std::string> expiring(names.begin(), names.end());
            std::erase_if(*speakers, [&](const StoredSpeaker& speaker) { return expiring.contains(speaker.name); });
            const auto written = writeProfiles(*speakers, workspace, connection,
                                               SpeakerProfileWriteContext::removal(PersonDeletionReason::expired, now));
            if (!written) {
                return std::unexpected(written.error());
            }
            return names;
        });
        if (!result) {
            return std::unexpected(result.error());
        }
        removed.insert(result->begin(), result->end());
    }
    return std::vector<std::string>(removed.begin(), removed.end());
}

}  // namespace people

std::expected<std::vector<StoredSpeaker>, DatabaseError> WorkspaceScopedProfileStore::loadSpeakerProfiles()
{
    return people::loadSpeakerProfiles(*m_database, m_workspace);
}

std::expected<void, DatabaseError> WorkspaceScopedProfileStore::replaceSpeakerProfiles(
    const std::vector<StoredSpeaker>& speakers, const SpeakerProfileWriteContext& context)
{
    return people::replaceSpeakerProfiles(*m_database, speakers, m_workspace, context);
}

std::expected<void, DatabaseError> WorkspaceScopedProfileStore::mutateSpeakerProfiles(
    const SpeakerProfileWriteContext& context, const Change& change)
{
    return people::mutateSpeakerProfiles(*m_database, m_workspace, context, change);
}
