#include "Offload/Destinations/DestinationsModel.h"

#include "Settings/Store/AppSettings.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <system_error>

namespace {

const std::string saveFailed = "Couldn't save the destination. Check its settings and try again.";
const std::string disconnectFailed = "Couldn't disconnect the destination. Try again.";
const std::string unreachable = "Couldn't reach the destination. Try again.";

template <class Task>
void detach(Task task)
{
    (void)task;
}

std::string resolvedPath(const std::filesystem::path& path)
{
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return (error ? path.lexically_normal() : resolved).string();
}

std::string standardised(const std::filesystem::path& path)
{
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

bool inside(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder + "/");
}

}  // namespace

DestinationsModel::DestinationsModel(OffloadDestinationStore store, AppSettings& settings,
                                     std::function<void()> onChange, DestinationsModelHooks hooks, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_settings(settings)
    , m_onChange(std::move(onChange))
    , m_hooks(std::move(hooks))
{
    detach(reload());
}

DestinationsModel::~DestinationsModel()
{
    for (auto& [id, token] : m_reconnectTasks) token.cancel();
}

QCoro::Task<void> DestinationsModel::reload()
{
    QPointer self(this);
    auto store = m_store;
    auto listed = co_await awaitOnWorker([store] { return store.summaries(); });
    if (!self) co_return;
    setSummaries(listed ? std::move(*listed) : std::vector<OffloadDestinationStore::Summary> {});
}

void DestinationsModel::setSummaries(std::vector<OffloadDestinationStore::Summary> summaries)
{
    if (summaries == m_summaries) return;
    m_summaries = std::move(summaries);
    Q_EMIT summariesChanged();
}

void DestinationsModel::setErrorMessage(std::optional<std::string> message)
{
    if (message == m_errorMessage) return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void DestinationsModel::setShowsManagement(bool shows)
{
    if (shows == m_showsManagement) return;
    m_showsManagement = shows;
    Q_EMIT showsManagementChanged();
}

std::optional<OffloadDestinationStore::Summary> DestinationsModel::activeSummary() const
{
    const auto active = m_settings.offloadActiveDestinationID();
    if (!active) return std::nullopt;
    const auto id = active->toStdString();
    for (const auto& summary : m_summaries) {
        if (summary.id == id) return summary;
    }
    return std::nullopt;
}

std::optional<DestinationType> DestinationsModel::summaryType(const std::string& id) const
{
    for (const auto& summary : m_summaries) {
        if (summary.id == id) return summary.type;
    }
    return std::nullopt;
}

void DestinationsModel::notifyChange()
{
    if (m_onChange) m_onChange();
}

QCoro::Task<bool> DestinationsModel::save(Body body)
{
    QPointer self(this);
    setErrorMessage(std::nullopt);
    auto stored = co_await awaitOnWorker([body = std::move(body)] { return body(); });
    if (!self) co_return stored.has_value();
    if (!stored) {
        const auto& error = stored.error();
        setErrorMessage(error.kind == DestinationError::Kind::offload ? error.offload.userMessage() : saveFailed);
        co_return false;
    }
    const std::string id = *stored;
    auto store = m_store;
    auto listed = co_await awaitOnWorker([store] { return store.summaries(); });
    if (!self) co_return true;
    setSummaries(listed ? std::move(*listed) : std::vector<OffloadDestinationStore::Summary> {});
    if (m_summaries.size() == 1 && !m_settings.offloadActiveDestinationID()) {
        (void)m_settings.setOffloadActiveDestinationID(QString::fromStdString(id));
        notifyChange();
    }
    reconnect(id);
    notifyChange();
    co_return true;
}

QCoro::Task<bool> DestinationsModel::addS3(std::string displayName, S3Config config, std::string secret)
{
    auto store = m_store;
    co_return co_await save([store, displayName = std::move(displayName), config = std::move(config),
                             secret = std::move(secret)] { return store.addS3(displayName, config, secret); });
}

QCoro::Task<bool> DestinationsModel::updateS3(std::string id, std::string displayName, S3Config config,
                                              std::optional<std::string> secret)
{
    auto store = m_store;
    co_return co_await save([store, id = std::move(id), displayName = std::move(displayName),
                             config = std::move(config),
                             secret = std::move(secret)]() -> std::expected<std::string, DestinationError> {
        if (auto updated = store.updateS3(id, displayName, config, secret); !updated) {
            return std::unexpected(updated.error());
        }
        return id;
    });
}

QCoro::Task<bool> DestinationsModel::addSFTP(std::string displayName, SFTPConfig config, std::string secret)
{
    auto store = m_store;
    co_return co_await save([store, displayName = std::move(displayName), config = std::move(config),
                             secret = std::move(secret)] { return store.addSFTP(displayName, config, secret); });
}

QCoro::Task<bool> DestinationsModel::updateSFTP(std::string id, std::string displayName, SFTPConfig config,
                                                std::optional<std::string> secret)
{
    auto store = m_store;
    co_return co_await save([store, id = std::move(id), displayName = std::move(displayName),
                             config = std::move(config),
                             secret = std::move(secret)]() -> std::expected<std::string, DestinationError> {
        if (auto updated = store.updateSFTP(id, displayName, config, secret); !updated) {
            return std::unexpected(updated.error());
        }
        return id;
    });
}

QCoro::Task<bool> DestinationsModel::addExternalVolume(std::string displayName, std::filesystem::path folder)
{
    auto store = m_store;
    const auto storeDir = m_settings.storeDir();
    // The data folder holds the recordings folder; Remove All Data would take what was moved
    // into either, so both are refused.
    const auto dataDir = storeDir.parent_path();
    co_return co_await save([store, displayName = std::move(displayName), folder = std::move(folder), storeDir,
                             dataDir]() -> std::expected<std::string, DestinationError> {
        const auto path = resolvedPath(folder);
        for (const auto& refused : {storeDir, dataDir}) {
            if (refused.empty()) continue;
            if (inside(path, resolvedPath(refused)) || path == standardised(refused)) {
                return std::unexpected(DestinationError::of(OffloadError::Kind::sameLocation));
            }
        }
        auto name = displayName.empty() ? folder.lexically_normal().filename().string() : displayName;
        if (name.empty()) name = folder.lexically_normal().parent_path().filename().string();
        auto bookmark = VolumeBookmark::make(folder);
        if (!bookmark) return std::unexpected(bookmark.error());
        return store.addExternalVolume(name, *bookmark, folder.string());
    });
}

QCoro::Task<bool> DestinationsModel::updateExternalVolume(std::string id, std::string displayName,
                                                          std::optional<std::filesystem::path> folder)
{
    QPointer self(this);
    auto store = m_store;
    auto stored = co_await awaitOnWorker([store, id] { return store.externalConfig(id); });
    if (!self || !stored || !*stored) co_return false;
    const auto config = (*stored)->config;
    if (folder && standardised(*folder) != config.displayPath) {
        co_return co_await addExternalVolume(std::move(displayName), std::move(*folder));
    }
    co_return co_await save([store, id, displayName = std::move(displayName),
                             config]() -> std::expected<std::string, DestinationError> {
        if (auto updated = store.updateExternalVolume(id, displayName, config.bookmark, config.displayPath);
            !updated) {
            return std::unexpected(updated.error());
        }
        return id;
    });
}

QCoro::Task<std::string> DestinationsModel::credentialForProbe(std::string replacement,
                                                               std::optional<std::string> editingID)
{
    if (!replacement.empty()) co_return replacement;
    if (!editingID) co_return std::string {};
    auto secrets = m_store.secrets();
    auto account = OffloadDestinationStore::secretAccount(*editingID);
    auto stored = co_await awaitOnWorker([secrets, account] { return secrets.read(account); });
    co_return stored.value_or(std::string {});
}

QCoro::Task<void> DestinationsModel::holdActivityIndicator(std::chrono::steady_clock::time_point since)
{
    const auto elapsed = std::chrono::steady_clock::now() - since;
    if (elapsed < m_hooks.minimumActivity) {
        co_await QCoro::sleepFor(
            std::chrono::ceil<std::chrono::milliseconds>(m_hooks.minimumActivity - elapsed));
    }
}

QCoro::Task<void> DestinationsModel::probe(std::string id)
{
    QPointer self(this);
    if (m_probing.insert(id).second) Q_EMIT probingChanged();
    const auto start = std::chrono::steady_clock::now();
    auto store = m_store;
    auto result = co_await awaitOnWorker([store, id] {
        auto destination = store.destination(id);
        if (!destination || !*destination) return ConnectionProbe::failed(unreachable);
        return (*destination)->testConnection();
    });
    if (!self) co_return;
    co_await holdActivityIndicator(start);
    if (!self) co_return;
    auto found = m_probes.find(id);
    if (found == m_probes.end() || !(found->second == result)) {
        m_probes[id] = std::move(result);
        Q_EMIT probesChanged();
    }
    if (m_probing.erase(id) > 0) Q_EMIT probingChanged();
}

void DestinationsModel::reconnect(const std::string& id)
{
    if (auto running = m_reconnectTasks.find(id); running != m_reconnectTasks.end()) running->second.cancel();
    detach([](QPointer<DestinationsModel> self, std::string id) -> QCoro::Task<void> {
        auto store = self->m_store;
        DestinationPtr destination = co_await awaitOnWorker([store, id] {
            auto built = store.destination(id);
            return built ? *built : DestinationPtr {};
        });
        if (!self || !destination || !self->m_hooks.scan) co_return;
        CancellationToken cancel;
        self->m_reconnectTasks[id] = cancel;
        if (self->m_reconnecting.insert(id).second) Q_EMIT self->reconnectingChanged();
        co_await self->runScan(id, destination, cancel);
    }(QPointer(this), id));
}

QCoro::Task<void> DestinationsModel::runScan(std::string id, DestinationPtr destination, CancellationToken cancel)
{
    QPointer self(this);
    const auto start = std::chrono::steady_clock::now();
    auto scanned = co_await m_hooks.scan(destination, cancel);
    if (!self) co_return;
    std::string report;
    if (scanned) {
        report = "Verified files: " + std::to_string(scanned->verified) + ". Missing: " +
                 std::to_string(scanned->missing) + ". Failed: " + std::to_string(scanned->failed) + ".";
    } else if (scanned.error().kind == DestinationError::Kind::cancelled || cancel.isCancelled()) {
        report = "Verification canceled.";
    } else {
        report = "Couldn't check moved recordings. Try again.";
    }
    if (m_reconnectReports[id] != report) {
        m_reconnectReports[id] = report;
        Q_EMIT reconnectReportsChanged();
    }
    co_await holdActivityIndicator(start);
    if (!self) co_return;
    // A newer scan of the same id owns the flag once it has started.
    auto current = m_reconnectTasks.find(id);
    if (current == m_reconnectTasks.end() || current->second == cancel) {
        if (m_reconnecting.erase(id) > 0) Q_EMIT reconnectingChanged();
    }
}

QCoro::Task<void> DestinationsModel::remove(std::string id)
{
    QPointer self(this);
    auto store = m_store;
    auto removed = co_await awaitOnWorker([store, id] { return store.remove(id); });
    if (!self) co_return;
    if (!removed) {
        setErrorMessage(disconnectFailed);
        co_return;
    }
    if (m_hooks.disconnect) m_hooks.disconnect(id);
    const auto active = m_settings.offloadActiveDestinationID();
    const bool wasActive = active && active->toStdString() == id;
    if (wasActive && m_hooks.cancelSweep) m_hooks.cancelSweep();
    if (auto running = m_reconnectTasks.find(id); running != m_reconnectTasks.end()) running->second.cancel();
    if (wasActive) (void)m_settings.setOffloadActiveDestinationID(std::nullopt);
    co_await reload();
    if (!self) co_return;
    if (m_hooks.meetingsDidChange) m_hooks.meetingsDidChange();
}
