#pragma once

#include "Updates/UpdateModel.h"
#include "Updates/UpdatePresentation.h"
#include "Updates/UpdaterEngine.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

// The application's side of the update checker: which feed items are acceptable (same major
// version, not a delta, with a display version), no check and no install during a recording (a
// refused check runs again after it), and the operations the interface calls. Main thread.
class UpdateController : public QObject, private UpdaterEngineDelegate {
    Q_OBJECT
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE setAutomaticallyChecksForUpdates
                   NOTIFY switchesChanged)
    Q_PROPERTY(bool automaticallyDownloadsUpdates READ automaticallyDownloadsUpdates WRITE setAutomaticallyDownloadsUpdates
                   NOTIFY switchesChanged)
    Q_PROPERTY(bool canDownloadUpdates READ canDownloadUpdates CONSTANT)
    // The Settings status row: its title, caption, tone word and the control it offers.
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusChanged)
    Q_PROPERTY(QString statusCaption READ statusCaption NOTIFY statusChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusChanged)
    Q_PROPERTY(QString statusAction READ statusAction NOTIFY statusChanged)
    Q_PROPERTY(bool statusActionEnabled READ statusActionEnabled NOTIFY statusChanged)
    // The update banner of the sidebar and the panel: none while idle, checking, after a failed
    // check, or for the version the user hid.
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY statusChanged)
    Q_PROPERTY(QString bannerLabel READ bannerLabel NOTIFY statusChanged)
    Q_PROPERTY(QString bannerTooltip READ bannerTooltip NOTIFY statusChanged)
    Q_PROPERTY(bool bannerAccent READ bannerAccent NOTIFY statusChanged)
    Q_PROPERTY(bool bannerActionable READ bannerActionable NOTIFY statusChanged)
public:
    // The real controller over an engine; `hostVersion` is the running version.
    UpdateController(std::unique_ptr<UpdateModel> model, std::unique_ptr<UpdaterEngine> engine, std::string hostVersion,
                     QObject* parent = nullptr);
    // No engine: shows a fixed state (the developer switch), checks and installs nothing.
    UpdateController(std::unique_ptr<UpdateModel> model, UpdateState fixture, QObject* parent = nullptr);
    ~UpdateController() override;

    UpdateModel& model() noexcept { return *m_model; }
    const UpdateModel& model() const noexcept { return *m_model; }

    bool automaticallyChecksForUpdates() const noexcept { return m_checks; }
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const noexcept { return m_downloads; }
    void setAutomaticallyDownloadsUpdates(bool on);
    bool canDownloadUpdates() const;

    std::optional<UpdatePresentation> banner() const;
    bool bannerVisible() const { return banner().has_value(); }
    QString bannerLabel() const { return QString::fromStdString(banner().value_or(UpdatePresentation {}).label); }
    QString bannerTooltip() const { return QString::fromStdString(banner().value_or(UpdatePresentation {}).tooltip); }
    bool bannerAccent() const { return banner().value_or(UpdatePresentation {}).tone == UpdatePresentation::Tone::accent; }
    bool bannerActionable() const { return banner().value_or(UpdatePresentation {}).isActionable; }

    UpdateStatus status() const;
    QString statusTitle() const { return QString::fromStdString(status().title); }
    QString statusCaption() const { return QString::fromStdString(status().caption()); }
    QString statusTone() const { return QString::fromUtf8(toString(status().tone).data()); }
    QString statusAction() const { return QString::fromUtf8(toString(status().action.kind).data()); }
    bool statusActionEnabled() const { return status().action.enabled; }
    // The running version the status row names; the build's version unless a test says otherwise.
    void setCurrentVersion(std::string version) { m_currentVersion = std::move(version); }

    Q_INVOKABLE void checkNow();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void hidePendingVersion();
    void recordingDidEnd();

    // The feed items' rules, for the delegate answers and their tests.
    static std::set<std::string> channels(std::string_view version);
    static bool sameProductMajor(std::string_view host, std::string_view candidate);
    bool eligible(const UpdateFeedItem& item) const;

Q_SIGNALS:
    void switchesChanged();
    void statusChanged();

private:
    void checkAtLaunch();

    std::set<std::string> allowedChannels() const override { return m_allowedChannels; }
    std::optional<UpdateFeedItem> bestValidUpdate(const std::vector<UpdateFeedItem>& items) const override;
    bool shouldProceed(const UpdateFeedItem& item) const override { return eligible(item); }
    bool mayCheck(UpdateCheckKind kind) override;
    void willInstallOnQuit(const UpdateFeedItem& item, std::function<void()> installNow) override;
    void cycleFinished(UpdateCheckKind kind, const std::optional<UpdateCycleError>& error) override;

    std::unique_ptr<UpdateModel> m_model;
    bool m_checks = true;
    bool m_downloads = true;
    std::unique_ptr<UpdateUserDriver> m_driver;
    std::unique_ptr<UpdaterEngine> m_engine;  // none when it did not start
    std::set<std::string> m_allowedChannels;
    std::string m_hostVersion;
    bool m_checkRefusedByRecording = false;
    std::function<void()> m_installOnQuitNow;
    std::string m_currentVersion;
};

// Whether the build has an updater, once at start-up.
namespace UpdateComposition {

struct Inputs {
    std::map<std::string, std::string> environment;
    std::string appVersion;
    // The feed and its public key, as the build was configured; either empty: no updater.
    std::string feedURL;
    std::string publicKey;
    UpdateModel::HiddenVersionStore hiddenVersion;
    std::function<std::unique_ptr<UpdaterEngine>()> makeEngine;
};

bool isConfigured(const std::string& feedURL, const std::string& publicKey);
std::unique_ptr<UpdateController> make(Inputs inputs);

}  // namespace UpdateComposition
