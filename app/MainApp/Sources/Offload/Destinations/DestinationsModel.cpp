#include "Offload/Destinations/DestinationsModel.h"

#include "Settings/Store/AppSettings.h"
#include "Support/WorkerThreads.h"

#include <QFuture>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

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

// The blocking work, built in plain functions: GCC 12 mishandles lambdas and temporaries inside
// a co_await expression, so coroutines only await the named futures these return.
using Listed = std::expected<std::vector<OffloadDestinationStore::Summary>, DestinationError>;
using Stored = std::expected<std::string, DestinationError>;

QFuture<Listed> listOnWorker(OffloadDestinationStore store)
{
    return runOnWorker([store = std::move(store)] { return store.summaries(); });
}

QFuture<Stored> storeOnWorker(std::function<Stored()> body)
{
    return runOnWorker([body = std::move(body)] { return body(); });
}

QFuture<DestinationPtr> buildOnWorker(OffloadDestinationStore store, std::string id)
{
    return runOnWorker([store = std::move(store), id = std::move(id)] {
        auto built = store.destination(id);
        return built ? *built : DestinationPtr {};
    });
}

QFuture<ConnectionProbe> probeOnWorker(OffloadDestinationStore store, std::string id)
{
    return runOnWorker([store = std::move(store), id = std::move(id)] {
        auto destination = store.destination(id);
        if (!destination || !*destination) return ConnectionProbe::failed(unreachable);
        return (*destination)->testConnection();
    });
}

using ExternalStored = std::optional<OffloadDestinationStore::Named<ExternalVolumeConfig>>;
QFuture<ExternalStored> externalOnWorker(OffloadDestinationStore store, std::string id)
{
    return runOnWorker([store = std::move(store), id = std::move(id)]() -> ExternalStored {
        auto stored = store.externalConfig(id);
        return stored ? *stored : std::nullopt;
    });
}

QFuture<std::optional<std::string>> readSecretOnWorker(OffloadDestinationStore::Secrets secrets, std::string account)
{
    return runOnWorker([secrets = std::move(secrets), account = std::move(account)] { return secrets.read(account); });
}

QFuture<std::expected<void, DestinationError>> removeOnWorker(OffloadDestinationStore store, std::string id)
{
    return runOnWorker([store = std::move(store), id = std::move(id)] { return store.remove(id); });
}

Stored addExternal(const OffloadDestinationStore& store, const std::string& displayName,
                   const std::filesystem::path& folder, const std::filesystem::path& storeDir,
                   const std::optional<std::filesystem::path>& dataFolder)
{
    // Remove All Data would take what was moved into the data folder as well.
    const auto path = resolvedPath(folder);
    for (const auto& refused : {storeDir, dataFolder.value_or(std::filesystem::path {})}) {
        if (refused.empty()) continue;
        if (inside(path, resolvedPath(refused)) || standardised(folder) == standardised(refused)) {
            return std::unexpected(DestinationError::of(OffloadError::Kind::sameLocation));
        }
    }
    auto name = displayName.empty() ? standardised(folder) : displayName;
    if (displayName.empty()) name = std::filesystem::path(name).filename().string();
    auto bookmark = VolumeBookmark::make(folder);
    if (!bookmark) return std::unexpected(bookmark.error());
    return store.addExternalVolume(name, *bookmark, folder.string());
}

std::function<Stored()> renameBody(OffloadDestinationStore store, std::string id, std::string displayName,
                                   ExternalVolumeConfig config)
{
    return [store = std::move(store), id = std::move(id), displayName = std::move(displayName),
            config = std::move(config)]() -> Stored {
        if (auto updated = store.updateExternalVolume(id, displayName, config.bookmark, config.displayPath);
            !updated) {
            return std::unexpected(updated.error());
        }
        return id;
    };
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
    auto listing = listOnWorker(m_store);
    auto listed = co_await listing;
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

bool SaveActivationPolicy::makesActive(std::size_t listed, bool anyActive, const std::optional<ConnectionProbe>& lastTest)
{
    const bool testFailed = lastTest && (lastTest->failure || !lastTest->canWrite);
    return listed == 1 && !anyActive && !testFailed;
}

QCoro::Task<bool> DestinationsModel::save(Body body, std::optional<ConnectionProbe> lastTest)
{
    QPointer self(this);
    setErrorMessage(std::nullopt);
    auto storing = storeOnWorker(std::move(body));
    auto stored = co_await storing;
    if (!self) co_return stored.has_value();
    if (!stored) {
        const auto& error = stored.error();
        setErrorMessage(error.kind == DestinationError::Kind::offload ? error.offload.userMessage() : saveFailed);
        co_return false;
    }
    const std::string id = *stored;
    auto listing = listOnWorker(m_store);
    auto listed = co_await listing;
    if (!self) co_return true;
    setSummaries(listed ? std::move(*listed) : std::vector<OffloadDestinationStore::Summary> {});
    if (const auto shown = m_probes.find(id); lastTest && (shown == m_probes.end() || !(shown->second == *lastTest))) {
        m_probes[id] = *lastTest;
        Q_EMIT probesChanged();
    }
    if (SaveActivationPolicy::makesActive(m_summaries.size(), m_settings.offloadActiveDestinationID().has_value(),
                                          lastTest)) {
        (void)m_settings.setOffloadActiveDestinationID(QString::fromStdString(id));
        notifyChange();
    }
    reconnect(id);
    notifyChange();
    co_return true;
}

QCoro::Task<bool> DestinationsModel::addS3(std::string displayName, S3Config config, std::string secret,
                                           std::optional<ConnectionProbe> lastTest)
{
    auto store = m_store;
    return save([store, displayName = std::move(displayName), config = std::move(config),
                 secret = std::move(secret)] { return store.addS3(displayName, config, secret); },
                std::move(lastTest));
}

QCoro::Task<bool> DestinationsModel::updateS3(std::string id, std::string displayName, S3Config config,
                                              std::optional<std::string> secret, std::optional<ConnectionProbe> lastTest)
{
    auto store = m_store;
    return save([store, id = std::move(id), displayName = std::move(displayName), config = std::move(config),
                 secret = std::move(secret)]() -> Stored {
        if (auto updated = store.updateS3(id, displayName, config, secret); !updated) {
            return std::unexpected(updated.error());
        }
        return id;
    }, std::move(lastTest));
}

QCoro::Task<bool> DestinationsModel::addSFTP(std::string displayName, SFTPConfig config, std::string secret,
                                             std::optional<ConnectionProbe> lastTest)
{
    auto store = m_store;
    return save([store, displayName = std::move(displayName), config = std::move(config),
                 secret = std::move(secret)] { return store.addSFTP(displayName, config, secret); },
                std::move(lastTest));
}

QCoro::Task<bool> DestinationsModel::updateSFTP(std::string id, std::string displayName, SFTPConfig config,
                                                std::optional<std::string> secret,
                                                std::optional<ConnectionProbe> lastTest)
{
    auto store = m_store;
    return save([store, id = std::move(id), displayName = std::move(displayName), config = std::move(config),
                 secret = std::move(secret)]() -> Stored {
        if (auto updated = store.updateSFTP(id, displayName, config, secret); !updated) {
            return std::unexpected(updated.error());
        }
        return id;
    }, std::move(lastTest));
}

QCoro::Task<bool> DestinationsModel::addExternalVolume(std::string displayName, std::filesystem::path folder,
                                                       std::optional<ConnectionProbe> lastTest)
{
    auto store = m_store;
    return save([store, displayName = std::move(displayName), folder = std::move(folder),
                 storeDir = m_settings.storeDir(), dataFolder = m_hooks.dataFolder] {
        return addExternal(store, displayName, folder, storeDir, dataFolder);
    }, std::move(lastTest));
}

QCoro::Task<bool> DestinationsModel::updateExternalVolume(std::string id, std::string displayName,
                                                          std::optional<std::filesystem::path> folder,
                                                          std::optional<ConnectionProbe> lastTest)
{
    return updateExternal(std::make_shared<const ExternalEdit>(
        ExternalEdit {std::move(id), std::move(displayName), std::move(folder), std::move(lastTest)}));
}

QCoro::Task<bool> DestinationsModel::updateExternal(std::shared_ptr<const ExternalEdit> edit)
{
    QPointer self(this);
    auto reading = externalOnWorker(m_store, edit->id);
    auto stored = co_await reading;
    if (!self || !stored) co_return false;
    if (edit->folder && standardised(*edit->folder) != stored->config.displayPath) {
        auto adding = addExternalVolume(edit->displayName, *edit->folder, edit->lastTest);
        co_return co_await std::move(adding);
    }
    auto saving = save(renameBody(m_store, edit->id, edit->displayName, stored->config), edit->lastTest);
    co_return co_await std::move(saving);
}

QCoro::Task<std::string> DestinationsModel::credentialForProbe(std::string replacement,
                                                               std::optional<std::string> editingID)
{
    if (!replacement.empty()) co_return replacement;
    if (!editingID) co_return std::string {};
    auto reading = readSecretOnWorker(m_store.secrets(), OffloadDestinationStore::secretAccount(*editingID));
    auto stored = co_await reading;
    co_return stored.value_or(std::string {});
}

QCoro::Task<void> DestinationsModel::holdActivityIndicator(std::chrono::steady_clock::time_point since)
{
    const auto elapsed = std::chrono::steady_clock::now() - since;
    if (elapsed < m_hooks.minimumActivity) {
        // A precise timer: a coarse one may fire a little early.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_hooks.minimumActivity - elapsed));
        co_await qCoro(&timer, &QTimer::timeout);
    }
}

QCoro::Task<void> DestinationsModel::probe(std::string id)
{
    QPointer self(this);
    if (m_probing.insert(id).second) Q_EMIT probingChanged();
    const auto start = std::chrono::steady_clock::now();
    auto probing = probeOnWorker(m_store, id);
    auto result = co_await probing;
    if (!self) co_return;
    auto holding = holdActivityIndicator(start);
    co_await std::move(holding);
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
    // Registered before the destination is built on a worker, so that a removal or a newer scan
    // arriving meanwhile cancels this one too.
    CancellationToken cancel;
    m_reconnectTasks[id] = cancel;
    ++m_scansRunning[id];
    detach(startScan(id, cancel));
}

QCoro::Task<void> DestinationsModel::startScan(std::string id, CancellationToken cancel)
{
    QPointer self(this);
    auto building = buildOnWorker(m_store, id);
    DestinationPtr destination = co_await building;
    if (!self) co_return;
    // A scan cancelled while its destination was built still runs: it ends at once, as cancelled.
    if (destination && m_hooks.scan) {
        if (m_reconnecting.insert(id).second) Q_EMIT reconnectingChanged();
        auto scanning = runScan(id, destination, cancel);
        co_await std::move(scanning);
        if (!self) co_return;
    }
    // The id shows as being scanned until the last of its scans has ended.
    if (--m_scansRunning[id] == 0) {
        m_scansRunning.erase(id);
        if (m_reconnecting.erase(id) > 0) Q_EMIT reconnectingChanged();
    }
}

QCoro::Task<void> DestinationsModel::runScan(std::string id, DestinationPtr destination, CancellationToken cancel)
{
    QPointer self(this);
    const auto start = std::chrono::steady_clock::now();
    auto scanning = m_hooks.scan(destination, cancel);
    auto scanned = co_await std::move(scanning);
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
    auto holding = holdActivityIndicator(start);
    co_await std::move(holding);
}

QCoro::Task<void> DestinationsModel::remove(std::string id)
{
    QPointer self(this);
    auto removing = removeOnWorker(m_store, id);
    auto removed = co_await removing;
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
    auto reloading = reload();
    co_await std::move(reloading);
    if (!self) co_return;
    if (m_hooks.meetingsDidChange) m_hooks.meetingsDidChange();
}
