#include "Meetings/People/PersonExportService.h"

#include "Meetings/People/PersonDossier.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

TALLYHOLLOW_LOG(personExportServiceLog, "PersonExportService")

namespace {

// Made outside the coroutine: GCC 12 mis-destroys a lambda that captures a coroutine's
// parameters by copy.
auto exportWork(std::shared_ptr<MeetingsDatabase> database, std::string name, WorkspaceID workspace,
                std::filesystem::path folder, int expiryDays)
{
    return [database = std::move(database), name = std::move(name), workspace = std::move(workspace),
            folder = std::move(folder), expiryDays] {
        return PersonExporter::exportDossier(name, workspace, *database, folder, expiryDays);
    };
}

}  // namespace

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
    auto written = co_await runOnWorker(
        exportWork(m_database, std::move(name), m_workspaceProvider(), m_outputDirProvider(), m_expiryDaysProvider()));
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
