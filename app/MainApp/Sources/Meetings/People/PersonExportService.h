#pragma once

#include "Meetings/Database/Workspace.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class MeetingsDatabase;

// The export sheet's way to write a person's dossier: folder, workspace and expiry window come
// from providers read on the GUI thread; rendering and writing run off it.
class PersonExportService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
public:
    using FolderProvider = std::function<std::filesystem::path()>;
    using WorkspaceProvider = std::function<WorkspaceID()>;
    using ExpiryDaysProvider = std::function<int()>;

    PersonExportService(std::shared_ptr<MeetingsDatabase> database, FolderProvider outputDirProvider,
                        WorkspaceProvider workspaceProvider, ExpiryDaysProvider expiryDaysProvider,
                        QObject* parent = nullptr);

    // The written file, or none (lastError then says why).
    QCoro::Task<std::optional<std::filesystem::path>> exportPerson(std::string name);

    QString lastError() const { return m_lastError.value_or(QString()); }

Q_SIGNALS:
    void lastErrorChanged();

private:
    void setLastError(std::optional<QString> error);

    std::shared_ptr<MeetingsDatabase> m_database;
    FolderProvider m_outputDirProvider;
    WorkspaceProvider m_workspaceProvider;
    ExpiryDaysProvider m_expiryDaysProvider;
    std::optional<QString> m_lastError;
};
