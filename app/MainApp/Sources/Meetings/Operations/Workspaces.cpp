#include "Meetings/Operations/Workspaces.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TextTrimming.h"
#include "Support/WorkerThreads.h"

#include <qcoro/qcorofuture.h>

#include <QPointer>

#include <algorithm>

std::string WorkspacePersistenceError::userMessage() const
{
    switch (kind) {
    case Kind::emptyName:
        return "Enter a workspace name.";
    case Kind::personalIsUndeletable:
        return "Personal can't be deleted.";
    case Kind::database:
        return "The workspaces couldn't be read or saved.";
    }
    return {};
}

namespace Workspaces {

namespace {

WorkspacePersistenceError failed(DatabaseError error)
{
    return WorkspacePersistenceError {WorkspacePersistenceError::Kind::database, std::move(error)};
}

std::expected<std::string, DatabaseError> dateText(jsonenc::Timestamp time)
{
    auto text = jsonenc::formatDatabaseDate(time);
    if (!text) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "workspace date"});
    }
    return *text;
}

std::expected<WorkspaceRecord, DatabaseError> readRecord(const Row& row)
{
    auto id = row.text("id");
    auto name = row.text("name");
    auto color = row.text("color");
    auto order = row.int64("sort_order");
    auto created = row.text("created_at");
    auto updated = row.text("updated_at");
    if (!id || !name || !color || !order || !created || !updated) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "workspace"});
    }
    const auto createdAt = jsonenc::parseDatabaseDate(*created);
    const auto updatedAt = jsonenc::parseDatabaseDate(*updated);
    if (!createdAt || !updatedAt) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "workspace date"});
    }
    // A colour this build does not know shows as graphite rather than failing the list.
    return WorkspaceRecord {WorkspaceID {*id}, *name, workspaceColorFromString(*color).value_or(WorkspaceColor::graphite),
                            *order, *createdAt, *updatedAt};
}

std::expected<std::vector<WorkspaceRecord>, DatabaseError> listed(Connection& connection)
{
    std::vector<WorkspaceRecord> records;
    const auto read = connection.query(
        "SELECT id, name, color, sort_order, created_at, updated_at FROM workspace ORDER BY sort_order, id", {},
        [&](const Row& row) -> std::expected<void, DatabaseError> {
            auto record = readRecord(row);
            if (!record) {
                return std::unexpected(record.error());
            }
            records.push_back(std::move(*record));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return records;
}

}  // namespace

std::expected<std::string, WorkspacePersistenceError> validName(std::string_view name)
{
    const std::string_view trimmed = texttrim::trimWhitespaceAndNewlines(name);
    if (trimmed.empty()) {
        return std::unexpected(WorkspacePersistenceError {WorkspacePersistenceError::Kind::emptyName});
    }
    return std::string(trimmed);
}

std::expected<WorkspaceRecord, WorkspacePersistenceError> createWorkspace(MeetingsDatabase& db, std::string_view name,
                                                                           WorkspaceColor color, const WorkspaceID& id,
                                                                           jsonenc::Timestamp now)
{
    const auto valid = validName(name);
    if (!valid) {
        return std::unexpected(valid.error());
    }
    const auto created = db.queue().write([&](Connection& connection) -> std::expected<WorkspaceRecord, DatabaseError> {
        const auto highest = connection.scalar("SELECT MAX(sort_order) FROM workspace");
        if (!highest) {
            return std::unexpected(highest.error());
        }
        const auto* value = *highest ? std::get_if<std::int64_t>(&**highest) : nullptr;
        const std::int64_t order = (value ? *value : -1) + 1;
        const auto date = dateText(now);
        if (!date) {
            return std::unexpected(date.error());
        }
        const auto inserted = connection.run(
            "INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
            {id.rawValue, *valid, std::string(toString(color)), order, *date, *date});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        return WorkspaceRecord {id, *valid, color, order, now, now};
    });
    if (!created) {
        return std::unexpected(failed(created.error()));
    }
    return *created;
}

std::expected<std::vector<WorkspaceRecord>, WorkspacePersistenceError> workspaces(MeetingsDatabase& db)
{
    auto records = db.queue().read([](Connection& connection) { return listed(connection); });
    if (!records) {
        return std::unexpected(failed(records.error()));
    }
    return std::move(*records);
}

std::expected<WorkspaceContentCounts, WorkspacePersistenceError> contentCounts(MeetingsDatabase& db, const WorkspaceID& id)
{
    auto counts = db.queue().read([&](Connection& connection) -> std::expected<WorkspaceContentCounts, DatabaseError> {
        WorkspaceContentCounts counts;
        const auto read = connection.query(
            "SELECT (SELECT COUNT(*) FROM meeting WHERE workspace_id = ?) AS meetings,\n"
            "       (SELECT COUNT(*) FROM speaker_profile WHERE workspace_id = ?) AS people,\n"
            "       (SELECT COUNT(*) FROM terminology_entry WHERE workspace_id = ?) AS terms",
            {id.rawValue, id.rawValue, id.rawValue}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                counts.meetings = row.optionalInt64("meetings").value_or(std::nullopt).value_or(0);
                counts.people = row.optionalInt64("people").value_or(std::nullopt).value_or(0);
                counts.terms = row.optionalInt64("terms").value_or(std::nullopt).value_or(0);
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return counts;
    });
    if (!counts) {
        return std::unexpected(failed(counts.error()));
    }
    return *counts;
}

std::expected<void, WorkspacePersistenceError> updateWorkspace(MeetingsDatabase& db, const WorkspaceID& id, std::string_view name,
                                                               WorkspaceColor color, jsonenc::Timestamp now)
{
    const auto valid = validName(name);
    if (!valid) {
        return std::unexpected(valid.error());
    }
    const auto updated = db.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto date = dateText(now);
        if (!date) {
            return std::unexpected(date.error());
        }
        const auto changed = connection.run("UPDATE workspace SET name = ?, color = ?, updated_at = ? WHERE id = ?",
                                            {*valid, std::string(toString(color)), *date, id.rawValue});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        return {};
    });
    if (!updated) {
        return std::unexpected(failed(updated.error()));
    }
    return {};
}

std::expected<void, WorkspacePersistenceError> reorderWorkspaces(MeetingsDatabase& db, std::span<const WorkspaceID> order,
                                                                 jsonenc::Timestamp now)
{
    const auto reordered = db.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto current = listed(connection);
        if (!current) {
            return std::unexpected(current.error());
        }
        const auto exists = [&](const WorkspaceID& id) {
            return std::ranges::any_of(*current, [&](const WorkspaceRecord& record) { return record.id == id; });
        };
        std::vector<WorkspaceID> joined;
        for (const WorkspaceID& id : order) {
            if (exists(id)) {
                joined.push_back(id);
            }
        }
        for (const WorkspaceRecord& record : *current) {
            if (std::ranges::find(order, record.id) == order.end()) {
                joined.push_back(record.id);
            }
        }
        const auto date = dateText(now);
        if (!date) {
            return std::unexpected(date.error());
        }
        for (std::size_t i = 0; i < joined.size(); ++i) {
            const auto changed = connection.run("UPDATE workspace SET sort_order = ?, updated_at = ? WHERE id = ?",
                                                {static_cast<std::int64_t>(i), *date, joined[i].rawValue});
            if (!changed) {
                return std::unexpected(changed.error());
            }
        }
        return {};
    });
    if (!reordered) {
        return std::unexpected(failed(reordered.error()));
    }
    return {};
}

}  // namespace Workspaces

WorkspacesStore::WorkspacesStore(std::shared_ptr<MeetingsDatabase> database, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
{
    reload();  // nobody waits: the list arrives with the event loop
}

void WorkspacesStore::setWorkspaces(std::vector<WorkspaceRecord> workspaces)
{
    ++m_generation;
    show(std::move(workspaces));
}

void WorkspacesStore::show(std::vector<WorkspaceRecord> workspaces)
{
    if (workspaces != m_workspaces) {
        m_workspaces = std::move(workspaces);
        Q_EMIT workspacesChanged();
    }
}

std::optional<WorkspaceRecord> WorkspacesStore::workspace(const WorkspaceID& id) const
{
    const auto found = std::ranges::find(m_workspaces, id, &WorkspaceRecord::id);
    return found == m_workspaces.end() ? std::nullopt : std::optional(*found);
}

QCoro::Task<> WorkspacesStore::reload()
{
    QPointer<WorkspacesStore> self(this);
    const std::uint64_t generation = ++m_generation;
    auto database = m_database;
    auto reading = runOnWorker([database] {
        auto records = Workspaces::workspaces(*database);
        return records ? std::move(*records) : std::vector<WorkspaceRecord> {};
    });
    auto records = co_await reading;
    // A list set or read since (a workspace created straight after launch) is newer than this one.
    if (self && generation == m_generation) {
        show(std::move(records));
    }
}
