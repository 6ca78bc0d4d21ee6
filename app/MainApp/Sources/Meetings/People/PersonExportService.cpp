#include "Meetings/People/PersonExportService.h"

#include "Meetings/People/PersonDossier.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

TALLYHOLLOW_LOG(personExportServiceLog, "PersonExportService")

PersonExportService::PersonExportService(std::shared_ptr<MeetingsDatabase> database, FolderProvider outputDirProvider,
                                         WorkspaceProvider workspaceProvider, ExpiryDaysProvider expiryDaysProvider,
                                         QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_outputDirProvider(std::move(outputDirProvider))
    , m_workspaceProvider(std::move(workspaceProvider))
    , m_expiryDaysProvider(std::move(expiryDaysProvider))
{
}

QCoro::Task<std::optional<std::filesystem::path>> PersonExportService::exportPerson(std::string name)
{
    const std::filesystem::path folder = m_outputDirProvider();
    const WorkspaceID workspace = m_workspaceProvider();
    const int expiryDays = m_expiryDaysProvider();
    auto written = co_await awaitOnWorker([database = m_database, name, workspace, folder, expiryDays] {
        return PersonExporter::exportDossier(name, workspace, *database, folder, expiryDays);
    });
    if (!written) {
        setLastError(QString::fromStdString(written.error().userMessage()));
        co_return std::nullopt;
    }
    setLastError(std::nullopt);
    qCInfo(personExportServiceLog).noquote() << logging::Line("person_export_written").text();
    co_return std::move(*written);
}

void PersonExportService::setLastError(std::optional<QString> error)
{
    if (error == m_lastError) {
        return;
    }
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}
