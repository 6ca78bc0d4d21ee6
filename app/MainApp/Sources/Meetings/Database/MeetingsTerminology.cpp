// The database side of the dictionary: listing, creating with merge into an entry of the same
// canonical identity, editing with variant synchronisation, pausing and deleting.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <set>

namespace {

using Refusal = TerminologyPersistenceError::Kind;

std::string newID()
{
    return jsonenc::formatUuid(QUuid::createUuid());
}

template <class Record>
std::expected<std::vector<Record>, DatabaseError> records(Connection& connection, std::string_view sql,
                                                          SqlBindings bindings)
{
    std::vector<Record> rows;
    const auto read = connection.query(sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto value = Record::read(row);
        if (!value) {
            return std::unexpected(value.error());
        }
        rows.push_back(std::move(*value));
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return rows;
}

template <class Record>
std::expected<std::optional<Record>, DatabaseError> record(Connection& connection, std::string_view sql,
                                                           SqlBindings bindings)
{
    auto rows = records<Record>(connection, sql, bindings);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<Record>();
    }
    return std::optional<Record>(std::move(rows->front()));
}

std::expected<std::optional<TerminologyEntryDatabaseRow>, DatabaseError> entryByID(Connection& connection,
                                                                                  std::string_view id)
{
    return record<TerminologyEntryDatabaseRow>(connection, "SELECT * FROM terminology_entry WHERE id = ?",
                                                {std::string(id)});
}

// The canonical text of the entry a conflicting variant belongs to.
std::expected<std::string, DatabaseError> ownerCanonicalText(Connection& connection, std::string_view entryID)
{
    const auto owner = entryByID(connection, entryID);
    if (!owner) {
        return std::unexpected(owner.error());
    }
    return *owner ? (*owner)->canonicalText : std::string("another term");
}

}  // namespace

// --- Reads -----------------------------------------------------------------------------------

std::expected<TerminologyEntryRow, DatabaseError> MeetingsDatabase::makeTerminologyEntryRow(
    const TerminologyEntryDatabaseRow& row, Connection& connection)
{
    const auto variants = records<TerminologyVariantDatabaseRow>(
        connection, "SELECT * FROM terminology_variant WHERE entry_id = ? ORDER BY rowid", {row.id});
    if (!variants) {
        return std::unexpected(variants.error());
    }
    TerminologyEntryRow entry {{row.id, row.canonicalText, {}}, row.isEnabled, row.createdAt, row.updatedAt};
    for (const TerminologyVariantDatabaseRow& variant : *variants) {
        entry.entry.variants.push_back({variant.id, variant.text});
    }
    return entry;
}

std::expected<std::vector<TerminologyEntryRow>, DatabaseError> MeetingsDatabase::terminologyEntries(
    Connection& connection, bool enabledOnly, const WorkspaceID& workspace)
{
    const std::string sql = std::string("SELECT * FROM terminology_entry WHERE workspace_id = ?")
        + (enabledOnly ? " AND is_enabled = 1" : "") + " ORDER BY canonical_text COLLATE NOCASE, id";
    const auto rows = records<TerminologyEntryDatabaseRow>(connection, sql, {workspace.rawValue});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<TerminologyEntryRow> entries;
    entries.reserve(rows->size());
    for (const TerminologyEntryDatabaseRow& row : *rows) {
        auto entry = makeTerminologyEntryRow(row, connection);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<std::vector<TerminologyEntryRow>, MeetingsDatabaseError> MeetingsDatabase::terminologyEntries(
    const WorkspaceID& workspace)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<TerminologyEntryRow>, MeetingsDatabaseError> {
            auto entries = terminologyEntries(connection, false, workspace);
            if (!entries) {
                return std::unexpected(entries.error());
            }
            return std::move(*entries);
        });
}

std::expected<std::vector<TerminologyEntry>, MeetingsDatabaseError> MeetingsDatabase::enabledTerminologyEntries(
    const WorkspaceID& workspace)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<TerminologyEntry>, MeetingsDatabaseError> {
            auto rows = terminologyEntries(connection, true, workspace);
            if (!rows) {
                return std::unexpected(rows.error());
            }
            std::vector<TerminologyEntry> entries;
            entries.reserve(rows->size());
            for (TerminologyEntryRow& row : *rows) {
                entries.push_back(std::move(row.entry));
            }
            return entries;
        });
}

// --- Text checks of a request ------------------------------------------------------------

std::expected<std::vector<TerminologyVariantDatabaseRow>, TerminologyPersistenceError>
MeetingsDatabase::databaseVariants(const TerminologyEntry& entry, const WorkspaceID& workspace,
                                   jsonenc::Timestamp createdAt)
{
    std::set<std::string> ids;
    std::set<std::string> normalizedTexts;
    std::vector<TerminologyVariantDatabaseRow> rows;
    rows.reserve(entry.variants.size());
    for (const TerminologyVariant& variant : entry.variants) {
        if (variant.id.empty() || !ids.insert(variant.id).second) {
            return std::unexpected(TerminologyPersistenceError::of(Refusal::duplicateVariant));
        }
        auto text = terminologytext::validTermText(variant.text, false);
        if (!text) {
            return std::unexpected(text.error());
        }
        std::string normalized = terminologytext::normalizedVariantText(*text);
        if (normalized.empty() || !normalizedTexts.insert(normalized).second) {
            return std::unexpected(TerminologyPersistenceError::of(Refusal::duplicateVariant));
        }
        rows.push_back({variant.id, entry.id, std::move(*text), std::move(normalized), createdAt, workspace.rawValue});
    }
    return rows;
}

// --- Identity and merge ----------------------------------------------------------------------

std::expected<std::vector<TerminologyEntryDatabaseRow>, DatabaseError> MeetingsDatabase::matchingCanonicalEntries(
    std::string_view identity, const WorkspaceID& workspace, Connection& connection,
    const std::optional<std::string>& excludingEntryID)
{
    // NFKC is not computed in SQL, so the workspace's entries are compared here.
    auto rows = records<TerminologyEntryDatabaseRow>(connection, "SELECT * FROM terminology_entry WHERE workspace_id = ?",
                                                     {workspace.rawValue});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::erase_if(*rows, [&](const TerminologyEntryDatabaseRow& row) {
        return (excludingEntryID && row.id == *excludingEntryID)
            || terminologytext::canonicalIdentity(row.canonicalText) != identity;
    });
    return std::move(*rows);
}

std::optional<TerminologyEntryDatabaseRow> MeetingsDatabase::preferredEntry(
    const std::vector<TerminologyEntryDatabaseRow>& candidates)
{
    const auto better = [](const TerminologyEntryDatabaseRow& a, const TerminologyEntryDatabaseRow& b) {
        if (a.isEnabled != b.isEnabled) {
            return a.isEnabled;
        }
        if (a.createdAt != b.createdAt) {
            return a.createdAt < b.createdAt;
        }
        return a.id < b.id;
    };
    const auto best = std::min_element(candidates.begin(), candidates.end(), better);
    if (best == candidates.end()) {
        return std::nullopt;
    }
    return *best;
}

std::expected<TakenTerminology, DatabaseError> MeetingsDatabase::removeReplacingVariant(
    const TerminologyVariantDatabaseRow& variant, std::string_view targetEntryID,
    const std::optional<std::string>& correctedMeetingID, Connection& connection)
{
    const auto others = connection.scalar("SELECT COUNT(*) FROM terminology_variant WHERE entry_id = ? AND id != ?",
                                          {variant.entryID, variant.id});
    if (!others) {
        return std::unexpected(others.error());
    }
    const auto* count = *others ? std::get_if<std::int64_t>(&**others) : nullptr;
    const bool entryGoes = (!count || *count == 0) && variant.entryID != targetEntryID;

    TakenTerminology taken {variant, std::nullopt, {}};
    if (entryGoes) {
        auto entry = entryByID(connection, variant.entryID);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        taken.entry = std::move(*entry);
    }
    // Other meetings' corrections only: the corrected meeting's are rewritten by the caller.
    const auto links = connection.query(
        "SELECT id, terminology_entry_id, terminology_variant_id FROM transcript_correction\n"
        "WHERE meeting_id IS NOT ? AND (terminology_variant_id = ? OR (? AND terminology_entry_id = ?))",
        {correctedMeetingID ? SqlValue {*correctedMeetingID} : SqlValue {SqlNull {}}, variant.id,
         std::int64_t {entryGoes ? 1 : 0}, variant.entryID},
        [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            TerminologyCorrectionLink link {r.text("id"), r.optionalText("terminology_entry_id"),
                                            r.optionalText("terminology_variant_id")};
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            taken.links.push_back(std::move(link));
            return {};
        });
    if (!links) {
        return std::unexpected(links.error());
    }
    if (const auto deleted = connection.run("DELETE FROM terminology_variant WHERE id = ?", {variant.id}); !deleted) {
        return std::unexpected(deleted.error());
    }
    if (entryGoes) {
        if (const auto deleted = connection.run("DELETE FROM terminology_entry WHERE id = ?", {variant.entryID});
            !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return taken;
}

std::expected<MergedTerminologyEntry, MeetingsDatabaseError> MeetingsDatabase::createOrMergePreparedTerminologyEntry(
    const PreparedTerminologyEntry& prepared, bool reenableExisting, const std::optional<std::string>& replacingVariantID,
    const std::optional<std::string>& correctedMeetingID, Connection& connection)
{
    const std::string identity = terminologytext::canonicalIdentity(prepared.row.entry.canonicalText);
    const auto matches = matchingCanonicalEntries(identity, prepared.workspace, connection, std::nullopt);
    if (!matches) {
        return std::unexpected(matches.error());
    }

    std::vector<std::optional<TerminologyVariantDatabaseRow>> twins;
    for (const TerminologyVariantDatabaseRow& variant : prepared.variants) {
        auto twin = record<TerminologyVariantDatabaseRow>(
            connection, "SELECT * FROM terminology_variant WHERE workspace_id = ? AND normalized_text = ?",
            {prepared.workspace.rawValue, variant.normalizedText});
        if (!twin) {
            return std::unexpected(twin.error());
        }
        twins.push_back(std::move(*twin));
    }

    // Narrowed to the matches that already own a requested spelling, when any do.
    std::vector<TerminologyEntryDatabaseRow> candidates;
    for (const TerminologyEntryDatabaseRow& match : *matches) {
        if (std::any_of(twins.begin(), twins.end(), [&](const auto& twin) { return twin && twin->entryID == match.id; })) {
            candidates.push_back(match);
        }
    }
    if (candidates.empty()) {
        candidates = *matches;
    }
    const std::optional<TerminologyEntryDatabaseRow> preferred = preferredEntry(candidates);
    const std::string targetID = preferred ? preferred->id : prepared.row.entry.id;

    std::optional<TerminologyVariantDatabaseRow> replaced;
    if (replacingVariantID) {
        if (prepared.variants.empty()) {
            return std::unexpected(TerminologyPersistenceError::of(Refusal::invalidRememberedCorrection));
        }
        // Only a variant of the corrected workspace can be taken over.
        auto stored = record<TerminologyVariantDatabaseRow>(
            connection, "SELECT * FROM terminology_variant WHERE id = ? AND workspace_id = ?",
            {*replacingVariantID, prepared.workspace.rawValue});
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored || (*stored)->normalizedText != prepared.variants.front().normalizedText) {
            return std::unexpected(TerminologyPersistenceError::of(Refusal::invalidRememberedCorrection));
        }
        replaced = std::move(*stored);
    }

    for (const auto& twin : twins) {
        if (!twin || (replaced && twin->id == replaced->id) || twin->entryID == targetID) {
            continue;
        }
        auto owner = ownerCanonicalText(connection, twin->entryID);
        if (!owner) {
            return std::unexpected(owner.error());
        }
        return std::unexpected(TerminologyPersistenceError {Refusal::variantConflict, twin->text, std::move(*owner)});
    }

    MergedTerminologyEntry merged;
    const bool takeOver = replaced && replaced->entryID != targetID;
    if (takeOver) {
        auto taken = removeReplacingVariant(*replaced, targetID, correctedMeetingID, connection);
        if (!taken) {
            return std::unexpected(taken.error());
        }
        merged.taken = std::move(*taken);
    }

    if (!preferred) {
        const TerminologyEntryDatabaseRow entry {targetID,
                                                 prepared.row.entry.canonicalText,
                                                 prepared.row.isEnabled,
                                                 prepared.row.createdAt,
                                                 prepared.row.updatedAt,
                                                 prepared.workspace.rawValue};
        if (const auto inserted = entry.insert(connection); !inserted) {
            return std::unexpected(inserted.error());
        }
    }

    bool insertedIntoExisting = false;
    for (std::size_t i = 0; i < prepared.variants.size(); ++i) {
        const auto& twin = twins[i];
        const bool wasTaken = takeOver && twin && twin->id == replaced->id;
        if (!twin || wasTaken) {
            TerminologyVariantDatabaseRow row = prepared.variants[i];
            row.entryID = targetID;
            if (const auto inserted = row.insert(connection); !inserted) {
                return std::unexpected(inserted.error());
            }
            merged.requestedVariantIDs.push_back(row.id);
            merged.insertedVariantIDs.push_back(row.id);
            insertedIntoExisting = insertedIntoExisting || preferred.has_value();
        } else {
            merged.requestedVariantIDs.push_back(twin->id);
        }
    }

    merged.reenabled = reenableExisting && preferred && !preferred->isEnabled;
    if (preferred && (insertedIntoExisting || merged.reenabled)) {
        const bool enabled = reenableExisting || preferred->isEnabled;
        const auto touched = connection.run("UPDATE terminology_entry SET is_enabled = ?, updated_at = ? WHERE id = ?",
                                            {std::int64_t {enabled ? 1 : 0}, rowcoding::date(prepared.row.updatedAt),
                                             targetID});
        if (!touched) {
            return std::unexpected(touched.error());
        }
    }

    const auto target = entryByID(connection, targetID);
    if (!target) {
        return std::unexpected(target.error());
    }
    if (!*target) {
        return std::unexpected(TerminologyPersistenceError::of(Refusal::invalidRememberedCorrection));
    }
    auto row = makeTerminologyEntryRow(**target, connection);
    if (!row) {
        return std::unexpected(row.error());
    }
    merged.row = std::move(*row);
    merged.created = !preferred;
    return merged;
}

std::expected<TerminologyEntryRow, MeetingsDatabaseError> MeetingsDatabase::createOrMergeTerminologyEntry(
    std::string_view canonicalText, const std::vector<std::string>& variants, const WorkspaceID& workspace,
    bool isEnabled, jsonenc::Timestamp now)
{
    PreparedTerminologyEntry prepared;
    prepared.row.entry.id = newID();
    auto canonical = terminologytext::validTermText(canonicalText, true);
    if (!canonical) {
        return std::unexpected(canonical.error());
    }
    prepared.row.entry.canonicalText = std::move(*canonical);
    for (const std::string& text : variants) {
        auto trimmed = terminologytext::validTermText(text, false);
        if (!trimmed) {
            return std::unexpected(trimmed.error());
        }
        prepared.row.entry.variants.push_back({newID(), std::move(*trimmed)});
    }
    prepared.row.isEnabled = isEnabled;
    prepared.row.createdAt = now;
    prepared.row.updatedAt = now;
    auto rows = databaseVariants(prepared.row.entry, workspace, now);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    prepared.variants = std::move(*rows);
    prepared.workspace = workspace;
    return m_dbQueue->write([&](Connection& connection) -> std::expected<TerminologyEntryRow, MeetingsDatabaseError> {
        auto merged = createOrMergePreparedTerminologyEntry(prepared, false, std::nullopt, std::nullopt, connection);
        if (!merged) {
            return std::unexpected(merged.error());
        }
        return std::move(merged->row);
    });
}

// --- Edits -----------------------------------------------------------------------------------

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::synchronizeVariants(
    const std::vector<TerminologyVariantDatabaseRow>& desired, std::string_view entryID, Connection& connection)
{
    const auto stored = records<TerminologyVariantDatabaseRow>(
        connection, "SELECT * FROM terminology_variant WHERE entry_id = ?", {std::string(entryID)});
    if (!stored) {
        return std::unexpected(stored.error());
    }
    std::map<std::string, TerminologyVariantDatabaseRow> current;
    for (const TerminologyVariantDatabaseRow& row : *stored) {
        current.emplace(row.id, row);
    }
    std::set<std::string> desiredIDs;
    for (const TerminologyVariantDatabaseRow& row : desired) {
        desiredIDs.insert(row.id);
    }

    // Both checks come before the first write, so a refusal leaves the variants as they are.
    for (const TerminologyVariantDatabaseRow& row : desired) {
        if (current.contains(row.id)) {
            continue;
        }
        const auto owner = connection.scalar("SELECT entry_id FROM terminology_variant WHERE id = ?", {row.id});
        if (!owner) {
            return std::unexpected(owner.error());
        }
        const auto* ownerID = *owner ? std::get_if<std::string>(&**owner) : nullptr;
        if (ownerID && *ownerID != entryID) {
            return std::unexpected(TerminologyPersistenceError::of(Refusal::duplicateVariant));
        }
    }
    for (const TerminologyVariantDatabaseRow& row : desired) {
        const auto twin = record<TerminologyVariantDatabaseRow>(
            connection, "SELECT * FROM terminology_variant WHERE workspace_id = ? AND normalized_text = ?",
            {row.workspaceID, row.normalizedText});
        if (!twin) {
            return std::unexpected(twin.error());
        }
        if (*twin && (*twin)->entryID != entryID) {
            auto owner = ownerCanonicalText(connection, (*twin)->entryID);
            if (!owner) {
                return std::unexpected(owner.error());
            }
            return std::unexpected(TerminologyPersistenceError {Refusal::variantConflict, row.text, std::move(*owner)});
        }
    }

    for (const auto& [id, row] : current) {
        if (desiredIDs.contains(id)) {
            continue;
        }
        if (const auto deleted = connection.run("DELETE FROM terminology_variant WHERE id = ?", {id}); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    // Texts that move are parked on unique values first, so two variants can swap texts.
    const std::string pending = "__mainapp_pending_" + newID() + "_";
    for (const TerminologyVariantDatabaseRow& row : desired) {
        const auto kept = current.find(row.id);
        if (kept == current.end() || kept->second.normalizedText == row.normalizedText) {
            continue;
        }
        if (const auto parked = connection.run("UPDATE terminology_variant SET normalized_text = ? WHERE id = ?",
                                               {pending + row.id, row.id});
            !parked) {
            return std::unexpected(parked.error());
        }
    }
    for (const TerminologyVariantDatabaseRow& row : desired) {
        if (!current.contains(row.id)) {
            if (const auto inserted = row.insert(connection); !inserted) {
                return std::unexpected(inserted.error());
            }
            continue;
        }
        if (const auto updated = connection.run(
                "UPDATE terminology_variant SET text = ?, normalized_text = ? WHERE id = ?",
                {row.text, row.normalizedText, row.id});
            !updated) {
            return std::unexpected(updated.error());
        }
    }
    return {};
}

std::expected<std::int64_t, DatabaseError> MeetingsDatabase::deleteTerminologyVariants(
    const std::vector<std::string>& ids, std::string_view entryID, Connection& connection)
{
    std::int64_t deleted = 0;
    for (const std::string& id : ids) {
        const auto count = connection.run("DELETE FROM terminology_variant WHERE id = ? AND entry_id = ?",
                                          {id, std::string(entryID)});
        if (!count) {
            return std::unexpected(count.error());
        }
        deleted += *count;
    }
    return deleted;
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::updateTerminologyEntry(const TerminologyEntryRow& row,
                                                                                   jsonenc::Timestamp updatedAt)
{
    auto canonical = terminologytext::validTermText(row.entry.canonicalText, true);
    if (!canonical) {
        return std::unexpected(canonical.error());
    }
    TerminologyEntry edited {row.entry.id, *canonical, {}};
    for (const TerminologyVariant& variant : row.entry.variants) {
        auto text = terminologytext::validTermText(variant.text, false);
        if (!text) {
            return std::unexpected(text.error());
        }
        edited.variants.push_back({variant.id, std::move(*text)});
    }
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto stored = entryByID(connection, edited.id);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            return false;
        }
        const WorkspaceID workspace {(*stored)->workspaceID};
        auto variants = databaseVariants(edited, workspace, updatedAt);
        if (!variants) {
            return std::unexpected(variants.error());
        }
        const std::string identity = terminologytext::canonicalIdentity(edited.canonicalText);
        if (identity != terminologytext::canonicalIdentity((*stored)->canonicalText)) {
            const auto others = matchingCanonicalEntries(identity, workspace, connection, edited.id);
            if (!others) {
                return std::unexpected(others.error());
            }
            if (!others->empty()) {
                return std::unexpected(
                    TerminologyPersistenceError {Refusal::duplicateCanonicalText, {}, others->front().canonicalText});
            }
        }
        const auto changed = connection.run(
            "UPDATE terminology_entry SET canonical_text = ?, is_enabled = ?, updated_at = ? WHERE id = ?",
            {edited.canonicalText, std::int64_t {row.isEnabled ? 1 : 0}, rowcoding::date(updatedAt), edited.id});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        if (*changed == 0) {
            return false;
        }
        if (const auto synced = synchronizeVariants(*variants, edited.id, connection); !synced) {
            return std::unexpected(synced.error());
        }
        return true;
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::setTerminologyEntryEnabled(std::string_view id,
                                                                                       bool isEnabled,
                                                                                       jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto changed = connection.run("UPDATE terminology_entry SET is_enabled = ?, updated_at = ? WHERE id = ?",
                                            {std::int64_t {isEnabled ? 1 : 0}, rowcoding::date(updatedAt),
                                             std::string(id)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return *changed > 0;
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::deleteTerminologyEntry(std::string_view id)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto deleted = connection.run("DELETE FROM terminology_entry WHERE id = ?", {std::string(id)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return *deleted > 0;
    });
}
