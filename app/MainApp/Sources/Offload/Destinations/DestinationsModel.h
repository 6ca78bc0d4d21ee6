#pragma once

#include "Offload/Destinations/OffloadDestinationStore.h"
#include "Support/CancellationToken.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AppSettings;

// What a search of a destination for recordings already stored there found.
struct DestinationScanReport {
    int verified = 0;
    int missing = 0;
    int failed = 0;
    friend bool operator==(const DestinationScanReport&, const DestinationScanReport&) = default;
};

// What the model calls of the offload engine, given at construction; each may be empty (then
// nothing is scanned, cancelled or told).
struct DestinationsModelHooks {
    // Searches `destination` for moved recordings; ends with `DestinationError::cancelled()`
    // once `cancel` is cancelled.
    std::function<QCoro::Task<std::expected<DestinationScanReport, DestinationError>>(DestinationPtr destination,
                                                                                      CancellationToken cancel)>
        scan;
    // Cancels the offload sweeper's run in progress, if any.
    std::function<void()> cancelSweep;
    // A destination was disconnected: cancel the transfers bound to it.
    std::function<void(const std::string& id)> disconnect;
    // Posts "meetingsDidChange".
    std::function<void()> meetingsDidChange;
    // The application's data folder when it is not the recordings folder itself: refused as a
    // volume folder too, with everything in it, since Remove All Data would take it.
    std::optional<std::filesystem::path> dataFolder;
    // The shortest time the testing and scanning indicators stay on.
    std::chrono::milliseconds minimumActivity {500};
};

// Whether a save makes the destination it stored the active one: the first one saved while
// none is active, unless its last test failed. Recordings would be sent to a place that just
// refused them; the user makes such a one active in the list when they mean it.
struct SaveActivationPolicy {
    static bool makesActive(std::size_t listed, bool anyActive, const std::optional<ConnectionProbe>& lastTest);
};

// The one observable model of the destinations list, on the GUI thread: summaries, the last
// test per destination, what is being tested or scanned, the last error and scan reports.
// Store and keyring calls run on workers; saves are tasks yielding whether the destination
// was stored.
class DestinationsModel : public QObject {
    Q_OBJECT
public:
    DestinationsModel(OffloadDestinationStore store, AppSettings& settings, std::function<void()> onChange,
                      DestinationsModelHooks hooks = {}, QObject* parent = nullptr);
    ~DestinationsModel() override;

    // Loads the list from the store (on a worker); the constructor starts the first load.
    QCoro::Task<void> reload();

    const OffloadDestinationStore& store() const { return m_store; }
    AppSettings& settings() const { return m_settings; }

    const std::vector<OffloadDestinationStore::Summary>& summaries() const { return m_summaries; }
    const std::map<std::string, ConnectionProbe>& probes() const { return m_probes; }
    const std::set<std::string>& probing() const { return m_probing; }
    bool showsManagement() const { return m_showsManagement; }
    void setShowsManagement(bool shows);
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    const std::set<std::string>& reconnecting() const { return m_reconnecting; }
    const std::map<std::string, std::string>& reconnectReports() const { return m_reconnectReports; }

    std::optional<OffloadDestinationStore::Summary> activeSummary() const;
    std::optional<DestinationType> summaryType(const std::string& id) const;

    // `lastTest`: the form's test of these very settings, if one ran; it becomes the
    // destination's shown result and a failed one keeps it from being made active.
    QCoro::Task<bool> addS3(std::string displayName, S3Config config, std::string secret,
                            std::optional<ConnectionProbe> lastTest = std::nullopt);
    QCoro::Task<bool> updateS3(std::string id, std::string displayName, S3Config config,
                               std::optional<std::string> secret, std::optional<ConnectionProbe> lastTest = std::nullopt);
    QCoro::Task<bool> addSFTP(std::string displayName, SFTPConfig config, std::string secret,
                              std::optional<ConnectionProbe> lastTest = std::nullopt);
    QCoro::Task<bool> updateSFTP(std::string id, std::string displayName, SFTPConfig config,
                                 std::optional<std::string> secret,
                                 std::optional<ConnectionProbe> lastTest = std::nullopt);
    QCoro::Task<bool> addExternalVolume(std::string displayName, std::filesystem::path folder,
                                        std::optional<ConnectionProbe> lastTest = std::nullopt);
    QCoro::Task<bool> updateExternalVolume(std::string id, std::string displayName,
                                           std::optional<std::filesystem::path> folder,
                                           std::optional<ConnectionProbe> lastTest = std::nullopt);

    // The secret a form tests with: the typed one, else the stored one of the edited destination.
    QCoro::Task<std::string> credentialForProbe(std::string replacement, std::optional<std::string> editingID);

    QCoro::Task<void> probe(std::string id);
    void reconnect(const std::string& id);
    QCoro::Task<void> remove(std::string id);

    // Runs `onChange`; the sheet calls it after the user chose the active destination.
    void notifyChange();

Q_SIGNALS:
    void summariesChanged();
    void probesChanged();
    void probingChanged();
    void showsManagementChanged();
    void errorMessageChanged();
    void reconnectingChanged();
    void reconnectReportsChanged();

private:
    using Body = std::function<std::expected<std::string, DestinationError>()>;
    QCoro::Task<bool> save(Body body, std::optional<ConnectionProbe> lastTest);
    struct ExternalEdit {
        std::string id;
        std::string displayName;
        std::optional<std::filesystem::path> folder;
        std::optional<ConnectionProbe> lastTest;
    };
    QCoro::Task<bool> updateExternal(std::shared_ptr<const ExternalEdit> edit);
    QCoro::Task<void> startScan(std::string id, CancellationToken cancel);
    QCoro::Task<void> runScan(std::string id, DestinationPtr destination, CancellationToken cancel);
    QCoro::Task<void> holdActivityIndicator(std::chrono::steady_clock::time_point since);
    void setSummaries(std::vector<OffloadDestinationStore::Summary> summaries);
    void setErrorMessage(std::optional<std::string> message);

    OffloadDestinationStore m_store;
    AppSettings& m_settings;
    std::function<void()> m_onChange;
    DestinationsModelHooks m_hooks;
    std::vector<OffloadDestinationStore::Summary> m_summaries;
    std::map<std::string, ConnectionProbe> m_probes;
    std::set<std::string> m_probing;
    bool m_showsManagement = false;
    std::optional<std::string> m_errorMessage;
    std::set<std::string> m_reconnecting;
    std::map<std::string, std::string> m_reconnectReports;
    std::map<std::string, CancellationToken> m_reconnectTasks;
    std::map<std::string, int> m_scansRunning;  // asked for and not yet ended, per id
};
