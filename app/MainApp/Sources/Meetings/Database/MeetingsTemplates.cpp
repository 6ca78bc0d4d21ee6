// The database side of summary templates: built-ins synchronised with the catalogue on every
// open, user templates per workspace, and a meeting's template choice.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/TextTrimming.h"
#include "Support/Database/DatabaseValues.h"

#include <QUuid>

namespace {

using TemplateResult = std::expected<std::vector<ProtocolTemplate>, MeetingsDatabaseError>;

std::expected<std::vector<ProtocolTemplateDatabaseRow>, DatabaseError> templateRows(Connection& connection,
                                                                                    std::string_view sql,
                                                                                    SqlBindings bindings)
{
    std::vector<ProtocolTemplateDatabaseRow> rows;
    const auto read = connection.query(sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto value = ProtocolTemplateDatabaseRow::read(row);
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

std::expected<std::optional<ProtocolTemplateDatabaseRow>, DatabaseError> templateRow(Connection& connection,
                                                                                     std::string_view id)
{
    auto rows = templateRows(connection, "SELECT * FROM protocol_template WHERE id = ?", {std::string(id)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<ProtocolTemplateDatabaseRow>();
    }
    return std::optional<ProtocolTemplateDatabaseRow>(std::move(rows->front()));
}

TemplateResult listTemplates(DatabaseQueue& queue, std::string_view sql, std::string_view workspaceID)
{
    return queue.read([&](Connection& connection) -> TemplateResult {
        const auto rows = templateRows(connection, sql, {std::string(workspaceID)});
        if (!rows) {
            return std::unexpected(rows.error());
        }
        std::vector<ProtocolTemplate> templates;
        templates.reserve(rows->size());
        for (const ProtocolTemplateDatabaseRow& row : *rows) {
            templates.push_back(row.protocolTemplate());
        }
        return templates;
    });
}

std::string newTemplateID()
{
    return jsonenc::formatUuid(QUuid::createUuid());
}

std::string trimmed(std::string_view text)
{
    return std::string(texttrim::trimWhitespaceAndNewlines(text));
}

}  // namespace

std::expected<std::string, ProtocolTemplatePersistenceError> MeetingsDatabase::validatedName(std::string_view name)
{
    std::string value = trimmed(name);
    if (value.empty()) {
        return std::unexpected(ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::emptyName});
    }
    return value;
}

std::expected<std::string, ProtocolTemplatePersistenceError> MeetingsDatabase::validatedFragment(
    std::string_view fragment)
{
    std::string value = trimmed(fragment);
    if (value.empty()) {
        return std::unexpected(
            ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::emptyPromptFragment});
    }
    return value;
}

std::expected<std::vector<ProtocolTemplate>, MeetingsDatabaseError> MeetingsDatabase::protocolTemplates(
    std::string_view workspaceID)
{
    return listTemplates(*m_dbQueue,
                         "SELECT * FROM protocol_template\n"
                         "WHERE workspace_id IS NULL OR workspace_id = ?\n"
                         "ORDER BY name COLLATE NOCASE, id",
                         workspaceID);
}

std::expected<std::vector<ProtocolTemplate>, MeetingsDatabaseError> MeetingsDatabase::autoDetectProtocolTemplates(
    std::string_view workspaceID)
{
    return listTemplates(*m_dbQueue,
                         "SELECT * FROM protocol_template\n"
                         "WHERE is_enabled = 1 AND auto_detect = 1 AND (workspace_id IS NULL OR workspace_id = ?)\n"
                         "ORDER BY name COLLATE NOCASE, id",
                         workspaceID);
}

std::expected<std::optional<ProtocolTemplate>, MeetingsDatabaseError> MeetingsDatabase::protocolTemplate(
    std::string_view id)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::optional<ProtocolTemplate>, MeetingsDatabaseError> {
            const auto row = templateRow(connection, id);
            if (!row) {
                return std::unexpected(row.error());
            }
            if (!*row) {
                return std::optional<ProtocolTemplate>();
            }
            return std::optional<ProtocolTemplate>((*row)->protocolTemplate());
        });
}

std::expected<ProtocolTemplate, MeetingsDatabaseError> MeetingsDatabase::insertProtocolTemplate(
    std::string_view name, std::string_view templateDescription, std::string_view promptFragment,
    std::string_view workspaceID, jsonenc::Timestamp now)
{
    // The name is checked before the fragment, so an empty name is the refusal reported.
    auto validName = validatedName(name);
    if (!validName) {
        return std::unexpected(validName.error());
    }
    auto validFragment = validatedFragment(promptFragment);
    if (!validFragment) {
        return std::unexpected(validFragment.error());
    }
    const ProtocolTemplate created {newTemplateID(),
                                    std::move(*validName),
                                    trimmed(templateDescription),
                                    std::move(*validFragment),
                                    false,
                                    true,
                                    true,
                                    now,
                                    now};
    return m_dbQueue->write([&](Connection& connection) -> std::expected<ProtocolTemplate, MeetingsDatabaseError> {
        const auto inserted = ProtocolTemplateDatabaseRow::from(created, std::string(workspaceID)).insert(connection);
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        return created;
    });
}

std::expected<ProtocolTemplate, MeetingsDatabaseError> MeetingsDatabase::updateProtocolTemplate(
    const ProtocolTemplate& edited, jsonenc::Timestamp updatedAt)
{
    auto validName = validatedName(edited.name);
    if (!validName) {
        return std::unexpected(validName.error());
    }
    auto validFragment = validatedFragment(edited.promptFragment);
    if (!validFragment) {
        return std::unexpected(validFragment.error());
    }
    return m_dbQueue->write([&](Connection& connection) -> std::expected<ProtocolTemplate, MeetingsDatabaseError> {
        auto stored = templateRow(connection, edited.id);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            return std::unexpected(ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::notFound});
        }
        ProtocolTemplateDatabaseRow row = std::move(**stored);
        if (row.isBuiltIn) {
            return std::unexpected(
                ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::builtInIsReadOnly});
        }
        // Flags, creation time and workspace stay as stored whatever the edited value carries.
        row.name = *validName;
        row.templateDescription = trimmed(edited.templateDescription);
        row.promptFragment = *validFragment;
        row.updatedAt = movedUpdatedAt(row.updatedAt, updatedAt);
        if (const auto updated = row.update(connection); !updated) {
            return std::unexpected(updated.error());
        }
        return row.protocolTemplate();
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::deleteProtocolTemplate(std::string_view id)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto stored = templateRow(connection, id);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            return false;
        }
        if ((*stored)->isBuiltIn) {
            return std::unexpected(
                ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::builtInIsReadOnly});
        }
        const auto deleted = connection.run("DELETE FROM protocol_template WHERE id = ?", {std::string(id)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return *deleted > 0;
    });
}

std::expected<ProtocolTemplate, MeetingsDatabaseError> MeetingsDatabase::duplicateProtocolTemplate(
    std::string_view id, std::string_view intoWorkspaceID, jsonenc::Timestamp now)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<ProtocolTemplate, MeetingsDatabaseError> {
        const auto source = templateRow(connection, id);
        if (!source) {
            return std::unexpected(source.error());
        }
        if (!*source) {
            return std::unexpected(ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::notFound});
        }
        // Names are not made unique: copying twice gives two templates of the same name.
        const ProtocolTemplate copy {newTemplateID(),
                                     (*source)->name + " copy",
                                     (*source)->templateDescription,
                                     (*source)->promptFragment,
                                     false,
                                     true,
                                     (*source)->autoDetect,
                                     now,
                                     now};
        if (const auto inserted =
                ProtocolTemplateDatabaseRow::from(copy, std::string(intoWorkspaceID)).insert(connection);
            !inserted) {
            return std::unexpected(inserted.error());
        }
        return copy;
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::setProtocolTemplateFlag(std::string_view column,
                                                                                     bool value, std::string_view id,
                                                                                     jsonenc::Timestamp updatedAt)
{
    // Every meeting falls back to "general", so it can be switched neither off nor out of detection.
    if (!value && id == ProtocolTemplateCatalog::general().id) {
        return std::unexpected(
            ProtocolTemplatePersistenceError {ProtocolTemplatePersistenceError::Kind::generalMustStayAvailable});
    }
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto stored = templateRow(connection, id);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            return false;
        }
        // The revision assistants quote is updated_at: it moves even within one millisecond.
        const auto changed =
            connection.run("UPDATE protocol_template SET " + std::string(column) + " = ?, updated_at = ? WHERE id = ?",
                           {std::int64_t {value ? 1 : 0},
                            dbvalue::formatDate(movedUpdatedAt((*stored)->updatedAt, updatedAt)), std::string(id)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return *changed > 0;
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::setProtocolTemplateEnabled(bool value, std::string_view id,
                                                                                        jsonenc::Timestamp updatedAt)
{
    return setProtocolTemplateFlag("is_enabled", value, id, updatedAt);
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::setProtocolTemplateAutoDetect(bool value,
                                                                                           std::string_view id,
                                                                                           jsonenc::Timestamp updatedAt)
{
    return setProtocolTemplateFlag("auto_detect", value, id, updatedAt);
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::updateProtocolTemplate(
    std::string_view slug, std::string_view templateID, MeetingProtocolTemplateSource source,
    jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto changed = connection.run("UPDATE meeting\nSET protocol_template_id = ?, protocol_template_source = "
                                            "?, updated_at = ?\nWHERE slug = ?",
                                            {std::string(templateID), std::string(toString(source)),
                                             dbvalue::formatDate(updatedAt), std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return *changed > 0;
    });
}

std::expected<void, DatabaseError> MeetingsDatabase::syncBuiltInTemplates(Connection& connection,
                                                                          std::span<const ProtocolTemplate> catalog,
                                                                          jsonenc::Timestamp now)
{
    for (const ProtocolTemplate& builtIn : catalog) {
        auto stored = templateRow(connection, builtIn.id);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            ProtocolTemplateDatabaseRow row = ProtocolTemplateDatabaseRow::from(builtIn, std::nullopt);
            row.createdAt = now;
            row.updatedAt = now;
            if (const auto inserted = row.insert(connection); !inserted) {
                return inserted;
            }
            continue;
        }
        ProtocolTemplateDatabaseRow row = std::move(**stored);
        if (row.isBuiltIn && row.name == builtIn.name && row.templateDescription == builtIn.templateDescription
            && row.promptFragment == builtIn.promptFragment) {
            continue;  // unchanged: its updated_at does not move
        }
        // The user's switches, the creation time and the workspace survive a wording change.
        row.name = builtIn.name;
        row.templateDescription = builtIn.templateDescription;
        row.promptFragment = builtIn.promptFragment;
        row.isBuiltIn = true;
        row.updatedAt = now;
        if (const auto updated = row.update(connection); !updated) {
            return std::unexpected(updated.error());
        }
    }
    return {};
}
