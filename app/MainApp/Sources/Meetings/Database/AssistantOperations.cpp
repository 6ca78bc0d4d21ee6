// The dictionary and template reads and writes of the assistant access server: pages in list
// order, limits in user-perceived characters, writes that report what changed and what was
// there before.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/TextTrimming.h"
#include "Support/Text/GraphemeText.h"

#include <QUuid>

#include <map>
#include <set>

namespace {

using DictionaryRefusal = AssistantDictionaryError::Kind;
using TemplateRefusal = AssistantTemplateError::Kind;

DatabaseError malformedOperation(std::string what)
{
    return DatabaseError {DatabaseError::Kind::decode, 0, std::move(what)};
}

// Absent when no workspace has the id; a nameless row is a damaged store.
std::expected<std::optional<AssistantWorkspaceName>, DatabaseError> workspaceName(Connection& connection,
                                                                                  const WorkspaceID& workspace)
{
    std::optional<AssistantWorkspaceName> found;
    const auto read = connection.query("SELECT id, name FROM workspace WHERE id = ?", {workspace.rawValue},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto name = row.optionalText("name");
                                           if (!name || !*name) {
                                               return std::unexpected(malformedOperation("workspace.name"));
                                           }
                                           found = AssistantWorkspaceName {workspace, std::move(**name)};
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    return found;
}

std::int64_t pageCount(std::int64_t total, std::int64_t pageSize)
{
    return total == 0 ? 1 : (total - 1) / pageSize + 1;
}

std::expected<std::int64_t, DatabaseError> count(Connection& connection, std::string_view sql, SqlBindings bindings)
{
    const auto value = connection.scalar(sql, bindings);
    if (!value) {
        return std::unexpected(value.error());
    }
    const auto* number = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
    return number ? *number : 0;
}

AssistantDictionaryTermRecord termRecord(const TerminologyEntryRow& row)
{
    AssistantDictionaryTermRecord record {row.entry.id, row.entry.canonicalText, {}, row.isEnabled, row.updatedAt};
    for (const TerminologyVariant& variant : row.entry.variants) {
        record.variants.push_back(variant.text);
    }
    return record;
}

std::expected<std::vector<TerminologyEntryDatabaseRow>, DatabaseError> entryRows(Connection& connection,
                                                                               std::string_view sql,
                                                                               SqlBindings bindings)
{
    std::vector<TerminologyEntryDatabaseRow> rows;
    const auto read = connection.query(sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto value = TerminologyEntryDatabaseRow::read(row);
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

std::string newID()
{
    return jsonenc::formatUuid(QUuid::createUuid());
}

std::string trimmed(std::string_view text)
{
    return std::string(texttrim::trimWhitespaceAndNewlines(text));
}

// --- Templates ---------------------------------------------------------------------------

std::expected<std::optional<AssistantTemplateRecord>, DatabaseError> templateRecord(Connection& connection,
                                                                                   std::string_view sql,
                                                                                   SqlBindings bindings)
{
    std::optional<AssistantTemplateRecord> found;
    const auto read = connection.query(sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        rowcoding::ColumnReader r(row);
        AssistantTemplateRecord record {r.text("id"),          r.text("name"),        r.text("template_description"),
                                        r.text("prompt_fragment"), r.flag("is_built_in"), r.flag("is_enabled"),
                                        r.flag("auto_detect"),  r.date("updated_at"),  r.text("updated_at")};
        if (r.error()) {
            return std::unexpected(malformedOperation("protocol_template"));
        }
        found = std::move(record);
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return found;
}

std::expected<std::optional<AssistantTemplateRecord>, DatabaseError> visibleTemplate(Connection& connection,
                                                                                    std::string_view id,
                                                                                    const WorkspaceID& workspace)
{
    return templateRecord(connection,
                          "SELECT * FROM protocol_template WHERE id = ? AND (workspace_id IS NULL OR workspace_id = ?)",
                          {std::string(id), workspace.rawValue});
}

std::optional<AssistantTemplateError> lengthRefusal(const AssistantTemplateWrite& write,
                                                    const AssistantTemplateRecord* previous)
{
    const auto tooLong = [](const std::optional<std::string>& text, const std::string* before, std::size_t limit) {
        return text && !(before && *before == *text) && graphemetext::count(*text) > limit;
    };
    if (tooLong(write.name, previous ? &previous->name : nullptr, AssistantLimits::templateName)) {
        return AssistantTemplateError {TemplateRefusal::nameTooLong};
    }
    if (tooLong(write.templateDescription, previous ? &previous->templateDescription : nullptr,
                AssistantLimits::templateDescription)) {
        return AssistantTemplateError {TemplateRefusal::descriptionTooLong};
    }
    if (tooLong(write.promptFragment, previous ? &previous->promptFragment : nullptr, AssistantLimits::templateFragment)) {
        return AssistantTemplateError {TemplateRefusal::fragmentTooLong};
    }
    return std::nullopt;
}

AssistantTemplateError missing(const char* field)
{
    return AssistantTemplateError {TemplateRefusal::missingField, field};
}

struct TemplateContent {
    std::string name;
    std::string description;
    std::string fragment;
};

std::expected<TemplateContent, AssistantTemplateFailure> userContent(const AssistantTemplateWrite& write)
{
    if (!write.name) {
        return std::unexpected(missing("name"));
    }
    if (!write.templateDescription) {
        return std::unexpected(missing("template_description"));
    }
    if (!write.promptFragment) {
        return std::unexpected(missing("prompt_fragment"));
    }
    auto name = MeetingsDatabase::validatedName(*write.name);
    if (!name) {
        return std::unexpected(MeetingsDatabaseError(name.error()));
    }
    std::string description = trimmed(*write.templateDescription);
    auto fragment = MeetingsDatabase::validatedFragment(*write.promptFragment);
    if (!fragment) {
        return std::unexpected(MeetingsDatabaseError(fragment.error()));
    }
    return TemplateContent {std::move(*name), std::move(description), std::move(*fragment)};
}

}  // namespace

jsonenc::Timestamp MeetingsDatabase::movedUpdatedAt(jsonenc::Timestamp stored, jsonenc::Timestamp given)
{
    return given > stored ? given : stored + std::chrono::milliseconds(1);
}

// --- Dictionary ------------------------------------------------------------------------------

std::expected<AssistantDictionaryPage, AssistantDictionaryFailure> MeetingsDatabase::assistantDictionaryPage(
    const WorkspaceID& workspace, std::int64_t page, std::int64_t pageSize)
{
    using Result = std::expected<AssistantDictionaryPage, AssistantDictionaryFailure>;
    if (page < 1 || pageSize < 1 || pageSize > AssistantLimits::maximumPageSize) {
        return std::unexpected(AssistantDictionaryError {DictionaryRefusal::invalidPagination});
    }
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto name = workspaceName(connection, workspace);
        if (!name) {
            return std::unexpected(MeetingsDatabaseError(name.error()));
        }
        if (!*name) {
            return std::unexpected(AssistantDictionaryError {DictionaryRefusal::unknownWorkspace});
        }
        const auto total =
            count(connection, "SELECT COUNT(*) FROM terminology_entry WHERE workspace_id = ?", {workspace.rawValue});
        if (!total) {
            return std::unexpected(MeetingsDatabaseError(total.error()));
        }
        const std::int64_t pages = pageCount(*total, pageSize);
        if (page > pages) {
            return std::unexpected(AssistantDictionaryError {DictionaryRefusal::pageOutOfRange, page, pages});
        }
        std::int64_t offset = 0;
        if (__builtin_mul_overflow(page - 1, pageSize, &offset)) {
            return std::unexpected(AssistantDictionaryError {DictionaryRefusal::invalidPagination});
        }
        const auto rows = entryRows(connection,
                                    "SELECT * FROM terminology_entry\nWHERE workspace_id = ?\n"
                                    "ORDER BY canonical_text COLLATE NOCASE, id\nLIMIT ? OFFSET ?",
                                    {workspace.rawValue, pageSize, offset});
        if (!rows) {
            return std::unexpected(MeetingsDatabaseError(rows.error()));
        }
        AssistantDictionaryPage result {**name, page, pageSize, *total, {}};
        for (const TerminologyEntryDatabaseRow& row : *rows) {
            const auto entry = makeTerminologyEntryRow(row, connection);
            if (!entry) {
                return std::unexpected(MeetingsDatabaseError(entry.error()));
            }
            result.terms.push_back(termRecord(*entry));
        }
        return result;
    });
}

std::expected<AssistantDictionaryUpsertResult, AssistantDictionaryFailure>
MeetingsDatabase::assistantUpsertDictionaryTerm(const WorkspaceID& workspace, const std::optional<std::string>& termID,
                                                std::string_view canonicalText,
                                                const std::vector<std::string>& variants, bool isEnabled,
                                                jsonenc::Timestamp updatedAt)
{
    using Result = std::expected<AssistantDictionaryUpsertResult, AssistantDictionaryFailure>;
    const auto refuse = [](TerminologyPersistenceError::Kind kind) {
        return std::unexpected(AssistantDictionaryFailure(MeetingsDatabaseError(TerminologyPersistenceError::of(kind))));
    };
    auto canonical = terminologytext::validTermText(canonicalText, true);
    if (!canonical) {
        return std::unexpected(MeetingsDatabaseError(canonical.error()));
    }
    if (graphemetext::count(*canonical) > AssistantLimits::dictionaryText) {
        return std::unexpected(AssistantDictionaryError {DictionaryRefusal::canonicalTextTooLong});
    }
    if (variants.empty()) {
        return refuse(TerminologyPersistenceError::Kind::emptyVariantText);
    }
    if (variants.size() > AssistantLimits::dictionaryVariants) {
        return std::unexpected(AssistantDictionaryError {DictionaryRefusal::tooManyVariants});
    }
    std::vector<std::pair<std::string, std::string>> requested;  // trimmed, normalized
    std::set<std::string> seen;
    for (const std::string& variant : variants) {
        std::string text = trimmed(variant);
        if (text.empty()) {
            return refuse(TerminologyPersistenceError::Kind::emptyVariantText);
        }
        if (graphemetext::count(text) > AssistantLimits::dictionaryText) {
            return std::unexpected(AssistantDictionaryError {DictionaryRefusal::variantTextTooLong});
        }
        std::string normalized = terminologytext::normalizedVariantText(text);
        if (!seen.insert(normalized).second) {
            return refuse(TerminologyPersistenceError::Kind::duplicateVariant);
        }
        requested.emplace_back(std::move(text), std::move(normalized));
    }

    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto fail = [](const auto& error) { return std::unexpected(AssistantDictionaryFailure(MeetingsDatabaseError(error))); };
        const auto name = workspaceName(connection, workspace);
        if (!name) {
            return fail(name.error());
        }
        if (!*name) {
            return std::unexpected(AssistantDictionaryError {DictionaryRefusal::unknownWorkspace});
        }
        const std::string identity = terminologytext::canonicalIdentity(*canonical);
        std::optional<TerminologyEntryDatabaseRow> target;
        if (termID) {
            auto rows = entryRows(connection, "SELECT * FROM terminology_entry\nWHERE id = ? AND workspace_id = ?",
                                  {*termID, workspace.rawValue});
            if (!rows) {
                return fail(rows.error());
            }
            if (rows->empty()) {
                return std::unexpected(AssistantDictionaryError {DictionaryRefusal::unknownTerm});
            }
            target = std::move(rows->front());
        } else {
            const auto matches = matchingCanonicalEntries(identity, workspace, connection, std::nullopt);
            if (!matches) {
                return fail(matches.error());
            }
            target = preferredEntry(*matches);
        }
        const std::string entryID = target ? target->id : newID();
        const auto others = matchingCanonicalEntries(identity, workspace, connection,
                                                     target ? std::optional<std::string>(target->id) : std::nullopt);
        if (!others) {
            return fail(others.error());
        }
        if (!others->empty()) {
            return fail(TerminologyPersistenceError {TerminologyPersistenceError::Kind::duplicateCanonicalText, {},
                                                     others->front().canonicalText});
        }

        std::map<std::string, TerminologyVariant> stored;  // by normalized text
        std::optional<AssistantDictionaryTermRecord> previous;
        std::size_t storedCount = 0;
        if (target) {
            const auto row = makeTerminologyEntryRow(*target, connection);
            if (!row) {
                return fail(row.error());
            }
            previous = termRecord(*row);
            storedCount = row->entry.variants.size();
            for (const TerminologyVariant& variant : row->entry.variants) {
                stored.emplace(terminologytext::normalizedVariantText(variant.text), variant);
            }
        }
        TerminologyEntry entry {entryID, *canonical, {}};
        bool variantsDiffer = !target || requested.size() != storedCount;
        for (const auto& [text, normalized] : requested) {
            const auto found = stored.find(normalized);
            variantsDiffer = variantsDiffer || found == stored.end() || found->second.text != text;
            entry.variants.push_back({found != stored.end() ? found->second.id : newID(), text});
        }
        auto rows = databaseVariants(entry, workspace, updatedAt);
        if (!rows) {
            return fail(rows.error());
        }
        const bool changed = !target || target->canonicalText != *canonical || target->isEnabled != isEnabled
            || variantsDiffer;
        if (changed) {
            if (!target) {
                const TerminologyEntryDatabaseRow row {entryID, *canonical, isEnabled, updatedAt, updatedAt,
                                                       workspace.rawValue};
                if (const auto inserted = row.insert(connection); !inserted) {
                    return fail(inserted.error());
                }
            } else if (const auto updated = connection.run(
                           "UPDATE terminology_entry\nSET canonical_text = ?, is_enabled = ?, updated_at = ?\n"
                           "WHERE id = ? AND workspace_id = ?",
                           {*canonical, std::int64_t {isEnabled ? 1 : 0}, rowcoding::date(updatedAt), entryID,
                            workspace.rawValue});
                       !updated) {
                return fail(updated.error());
            }
            if (const auto synced = synchronizeVariants(*rows, entryID, connection); !synced) {
                return std::unexpected(AssistantDictionaryFailure(synced.error()));
            }
        }
        auto after = entryRows(connection, "SELECT * FROM terminology_entry WHERE id = ?", {entryID});
        if (!after) {
            return fail(after.error());
        }
        if (after->empty()) {
            return std::unexpected(AssistantDictionaryError {DictionaryRefusal::unknownTerm});
        }
        const auto row = makeTerminologyEntryRow(after->front(), connection);
        if (!row) {
            return fail(row.error());
        }
        return AssistantDictionaryUpsertResult {**name, termRecord(*row), !target, changed, previous};
    });
}

// --- Templates -------------------------------------------------------------------------------

std::expected<AssistantTemplatePage, AssistantTemplateFailure> MeetingsDatabase::assistantTemplatePage(
    const WorkspaceID& workspace, std::int64_t page, std::int64_t pageSize)
{
    using Result = std::expected<AssistantTemplatePage, AssistantTemplateFailure>;
    if (page < 1 || pageSize < 1 || pageSize > AssistantLimits::maximumPageSize) {
        return std::unexpected(AssistantTemplateError {TemplateRefusal::invalidPagination});
    }
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto name = workspaceName(connection, workspace);
        if (!name) {
            return std::unexpected(MeetingsDatabaseError(name.error()));
        }
        if (!*name) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::unknownWorkspace});
        }
        const auto total = count(connection,
                                 "SELECT COUNT(*) FROM protocol_template WHERE workspace_id IS NULL OR workspace_id = ?",
                                 {workspace.rawValue});
        if (!total) {
            return std::unexpected(MeetingsDatabaseError(total.error()));
        }
        const std::int64_t pages = pageCount(*total, pageSize);
        if (page > pages) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::pageOutOfRange, {}, page, pages});
        }
        AssistantTemplatePage result {**name, page, pageSize, *total, {}};
        const auto read = connection.query(
            "SELECT * FROM protocol_template WHERE workspace_id IS NULL OR workspace_id = ?\n"
            "ORDER BY name COLLATE NOCASE, id\nLIMIT ? OFFSET ?",
            {workspace.rawValue, pageSize, pageSize * (page - 1)},
            [&](const Row& row) -> std::expected<void, DatabaseError> {
                rowcoding::ColumnReader r(row);
                AssistantTemplateRecord record {r.text("id"),          r.text("name"),
                                                r.text("template_description"), r.text("prompt_fragment"),
                                                r.flag("is_built_in"), r.flag("is_enabled"),
                                                r.flag("auto_detect"), r.date("updated_at"),
                                                r.text("updated_at")};
                if (r.error()) {
                    return std::unexpected(malformedOperation("protocol_template"));
                }
                result.templates.push_back(std::move(record));
                return {};
            });
        if (!read) {
            return std::unexpected(MeetingsDatabaseError(read.error()));
        }
        return result;
    });
}

std::expected<AssistantTemplateRecord, AssistantTemplateFailure> MeetingsDatabase::assistantTemplate(
    std::string_view id, const WorkspaceID& workspace)
{
    using Result = std::expected<AssistantTemplateRecord, AssistantTemplateFailure>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto name = workspaceName(connection, workspace);
        if (!name) {
            return std::unexpected(MeetingsDatabaseError(name.error()));
        }
        if (!*name) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::unknownWorkspace});
        }
        auto record = visibleTemplate(connection, id, workspace);
        if (!record) {
            return std::unexpected(MeetingsDatabaseError(record.error()));
        }
        if (!*record) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::unknownTemplate});
        }
        return std::move(**record);
    });
}

std::expected<AssistantTemplateUpsertResult, AssistantTemplateFailure> MeetingsDatabase::assistantUpsertProtocolTemplate(
    const WorkspaceID& workspace, const std::optional<std::string>& templateID,
    const std::optional<std::string>& expectedRevision, const AssistantTemplateWrite& write,
    jsonenc::Timestamp updatedAt)
{
    using Result = std::expected<AssistantTemplateUpsertResult, AssistantTemplateFailure>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto fail = [](const DatabaseError& error) { return std::unexpected(AssistantTemplateFailure(MeetingsDatabaseError(error))); };
        const auto name = workspaceName(connection, workspace);
        if (!name) {
            return fail(name.error());
        }
        if (!*name) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::unknownWorkspace});
        }
        if (!templateID) {
            if (expectedRevision) {
                return std::unexpected(AssistantTemplateError {TemplateRefusal::revisionWithoutTemplate});
            }
            if (const auto refusal = lengthRefusal(write, nullptr)) {
                return std::unexpected(*refusal);
            }
            auto content = userContent(write);
            if (!content) {
                return std::unexpected(content.error());
            }
            if (!write.isEnabled) {
                return std::unexpected(missing("is_enabled"));
            }
            if (!write.autoDetect) {
                return std::unexpected(missing("auto_detect"));
            }
            const ProtocolTemplate created {newID(), content->name, content->description, content->fragment, false,
                                            *write.isEnabled, *write.autoDetect, updatedAt, updatedAt};
            if (const auto inserted = ProtocolTemplateDatabaseRow::from(created, workspace.rawValue).insert(connection);
                !inserted) {
                return fail(inserted.error());
            }
            const auto stored = visibleTemplate(connection, created.id, workspace);
            if (!stored || !*stored) {
                return fail(stored ? malformedOperation("protocol_template") : stored.error());
            }
            return AssistantTemplateUpsertResult {**name, **stored, true, true, std::nullopt};
        }

        const auto currentRead = visibleTemplate(connection, *templateID, workspace);
        if (!currentRead) {
            return fail(currentRead.error());
        }
        if (!*currentRead) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::unknownTemplate});
        }
        const AssistantTemplateRecord& current = **currentRead;
        if (!expectedRevision) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::revisionRequired});
        }
        if (*expectedRevision != current.revision) {
            return std::unexpected(AssistantTemplateError {TemplateRefusal::revisionConflict});
        }
        if (const auto refusal = lengthRefusal(write, &current)) {
            return std::unexpected(*refusal);
        }
        TemplateContent content {current.name, current.templateDescription, current.promptFragment};
        if (current.isBuiltIn) {
            for (const auto& [value, field] : {std::pair {&write.name, "name"},
                                               std::pair {&write.templateDescription, "template_description"},
                                               std::pair {&write.promptFragment, "prompt_fragment"}}) {
                if (*value) {
                    return std::unexpected(AssistantTemplateError {TemplateRefusal::builtInContentIsReadOnly, field});
                }
            }
        } else {
            auto resolved = userContent(write);
            if (!resolved) {
                return std::unexpected(resolved.error());
            }
            content = std::move(*resolved);
        }
        if (!write.isEnabled) {
            return std::unexpected(missing("is_enabled"));
        }
        if (!write.autoDetect) {
            return std::unexpected(missing("auto_detect"));
        }
        if (current.id == ProtocolTemplateCatalog::general().id && (!*write.isEnabled || !*write.autoDetect)) {
            return std::unexpected(MeetingsDatabaseError(
                ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::generalMustStayAvailable}));
        }
        if (content.name == current.name && content.description == current.templateDescription
            && content.fragment == current.promptFragment && *write.isEnabled == current.isEnabled
            && *write.autoDetect == current.autoDetect) {
            return AssistantTemplateUpsertResult {**name, current, false, false, current};
        }
        const auto updated = connection.run(
            "UPDATE protocol_template\nSET name = ?, template_description = ?, prompt_fragment = ?,\n"
            "    is_enabled = ?, auto_detect = ?, updated_at = ?\nWHERE id = ?",
            {content.name, content.description, content.fragment, std::int64_t {*write.isEnabled ? 1 : 0},
             std::int64_t {*write.autoDetect ? 1 : 0}, rowcoding::date(movedUpdatedAt(current.updatedAt, updatedAt)),
             current.id});
        if (!updated) {
            return fail(updated.error());
        }
        const auto stored = templateRecord(connection, "SELECT * FROM protocol_template WHERE id = ?", {current.id});
        if (!stored || !*stored) {
            return fail(stored ? malformedOperation("protocol_template") : stored.error());
        }
        const bool changed = (*stored)->revision != current.revision;
        return AssistantTemplateUpsertResult {**name, **stored, false, changed, current};
    });
}
