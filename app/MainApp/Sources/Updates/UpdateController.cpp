#include "Updates/UpdateController.h"

#include "Support/AppVersion.h"
#include "Support/Logging.h"

#include <QPointer>

TALLYHOLLOW_LOG(lcUpdates, "Updates")

std::string_view toString(UpdateCheckKind kind) noexcept
{
    switch (kind) {
    case UpdateCheckKind::background: return "background";
    case UpdateCheckKind::userInitiated: return "userInitiated";
    }
    return "background";
}

UpdateController::UpdateController(std::unique_ptr<UpdateModel> model, std::unique_ptr<UpdaterEngine> engine,
                                   std::string hostVersion, QObject* parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_allowedChannels(channels(hostVersion))
    , m_hostVersion(std::move(hostVersion))
    , m_currentVersion(m_hostVersion)
{
    connect(m_model.get(), &UpdateModel::changed, this, &UpdateController::statusChanged);
    const QPointer<UpdateController> self(this);
    m_driver = std::make_unique<UpdateUserDriver>(
        *m_model, [self] { return self ? self->m_checks : true; }, [self] { return self ? self->m_downloads : true; });
    if (const auto started = engine->start(*m_driver, *this); !started) {
        qCCritical(lcUpdates).noquote() << logging::Line("updater_did_not_start").field("error", started.error()).text();
        return;
    }
    m_engine = std::move(engine);
    setAutomaticallyChecksForUpdates(m_engine->automaticallyChecks());
    setAutomaticallyDownloadsUpdates(m_engine->automaticallyDownloads());
    m_model->setLastChecked(m_engine->lastCheck());
    checkAtLaunch();
}

UpdateController::UpdateController(std::unique_ptr<UpdateModel> model, UpdateState fixture, QObject* parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_hostVersion("0.7.0")
    , m_currentVersion(AppVersion::version())
{
    connect(m_model.get(), &UpdateModel::changed, this, &UpdateController::statusChanged);
    m_model->setLastChecked(std::chrono::system_clock::now() - std::chrono::seconds(600));
    m_model->setReported(std::move(fixture));
}

UpdateController::~UpdateController() = default;

std::optional<UpdatePresentation> UpdateController::banner() const
{
    if (m_model->isHiddenForThisVersion()) {
        return std::nullopt;
    }
    return UpdatePresentation::make(m_model->state());
}

UpdateStatus UpdateController::status() const
{
    return UpdateStatus::make(m_model->state(), m_currentVersion, m_model->lastChecked(), m_model->automaticChecks(),
                              std::chrono::system_clock::now());
}

std::set<std::string> UpdateController::channels(std::string_view version)
{
    return UpdateVersions::isPrerelease(version) ? std::set<std::string> {"beta"} : std::set<std::string> {};
}

bool UpdateController::sameProductMajor(std::string_view host, std::string_view candidate)
{
    const auto hostMajor = UpdateVersions::major(host);
    const auto candidateMajor = UpdateVersions::major(candidate);
    return hostMajor && candidateMajor && *hostMajor == *candidateMajor;
}

bool UpdateController::eligible(const UpdateFeedItem& item) const
{
    return item.hasShortVersionString && !item.isDelta && sameProductMajor(m_hostVersion, item.displayVersion);
}

bool UpdateController::canDownloadUpdates() const
{
    return m_engine && m_engine->canDownload();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on)
{
    const bool changed = on != m_checks;
    m_checks = on;
    if (m_engine) m_engine->setAutomaticallyChecks(on);
    m_model->setAutomaticChecks(on);
    if (changed) Q_EMIT switchesChanged();
}

void UpdateController::setAutomaticallyDownloadsUpdates(bool on)
{
    const bool changed = on != m_downloads;
    m_downloads = on;
    if (m_engine) m_engine->setAutomaticallyDownloads(on);
    if (changed) Q_EMIT switchesChanged();
}

void UpdateController::checkAtLaunch()
{
    if (!m_checks || !m_engine) return;
    if (m_model->reported().kind == UpdateState::Kind::idle || m_model->reported().kind == UpdateState::Kind::error) {
        m_model->setReported(UpdateState::checking());
    }
    m_engine->checkInBackground();
}

void UpdateController::checkNow()
{
    if (!m_engine || !m_engine->canCheckForUpdates()) return;
    if (m_model->reported().kind == UpdateState::Kind::idle || m_model->reported().kind == UpdateState::Kind::error) {
        m_model->setReported(UpdateState::checking());
    }
    m_engine->checkForUpdates();
}

void UpdateController::recordingDidEnd()
{
    if (!m_checkRefusedByRecording || !m_checks) return;  // the flag stays until checks are on again
    m_checkRefusedByRecording = false;
    qCInfo(lcUpdates).noquote() << logging::Line("update_recheck_after_recording").text();
    if (m_model->reported().kind == UpdateState::Kind::idle || m_model->reported().kind == UpdateState::Kind::error) {
        m_model->setReported(UpdateState::checking());
    }
    if (m_engine) m_engine->checkInBackground();
}

void UpdateController::restart()
{
    if (m_model->isRecording()) return;
    const UpdateState shown = m_model->state();
    if (shown.isPending() && !sameProductMajor(m_hostVersion, shown.version.value_or(""))) return;
    if (m_driver && m_driver->installNow()) return;
    if (m_installOnQuitNow) m_installOnQuitNow();
}

void UpdateController::hidePendingVersion()
{
    m_model->hidePendingVersion();
    if (m_model->state().kind != UpdateState::Kind::available || !m_driver) return;
    if (auto offer = m_driver->takeOffer()) {
        m_model->setReported(UpdateState::idle());
        (*offer)(UpdateChoice::dismiss);
    }
}

std::optional<UpdateFeedItem> UpdateController::bestValidUpdate(const std::vector<UpdateFeedItem>& items) const
{
    std::optional<UpdateFeedItem> best;
    for (const UpdateFeedItem& item : items) {
        if (!eligible(item)) continue;
        // Only a strictly newer item replaces the best: of two equal ones the earlier stays.
        if (!best || UpdateVersions::compare(best->orderingVersion, item.orderingVersion) < 0) best = item;
    }
    return best;
}

bool UpdateController::mayCheck(UpdateCheckKind)
{
    if (m_model->isRecording()) {
        m_checkRefusedByRecording = true;
        return false;
    }
    return true;
}

void UpdateController::willInstallOnQuit(const UpdateFeedItem& item, std::function<void()> installNow)
{
    if (!eligible(item)) return;
    m_installOnQuitNow = std::move(installNow);
    m_model->setReported(UpdateState::ready(item.displayVersion));
}

void UpdateController::cycleFinished(UpdateCheckKind kind, const std::optional<UpdateCycleError>& error)
{
    m_model->setLastChecked(m_engine ? m_engine->lastCheck() : std::nullopt);
    const bool quiet = m_model->reported().isQuiet();
    if (!error) {
        qCInfo(lcUpdates).noquote() << logging::Line("update_cycle_ended").field("kind", toString(kind)).note("nothing pending").text();
        if (quiet) m_model->setReported(UpdateState::idle());
        return;
    }
    const bool expected = error->code == UpdateCycleError::noUpdateFound || error->code == UpdateCycleError::cancelled;
    if (quiet) m_model->setReported(expected ? UpdateState::idle() : UpdateState::error());
    const auto line = logging::Line("update_cycle_failed").field("kind", toString(kind)).field("code", error->code)
                          .field("error", error->description);
    if (expected) {
        qCInfo(lcUpdates).noquote() << line.text();
    } else {
        qCCritical(lcUpdates).noquote() << line.text();
    }
}

namespace UpdateComposition {

bool isConfigured(const std::string& feedURL, const std::string& publicKey)
{
    const auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t\r\n") == std::string::npos;
    };
    return !blank(feedURL) && !blank(publicKey);
}

std::unique_ptr<UpdateController> make(Inputs inputs)
{
    if (const auto value = inputs.environment.find("TALLYHOLLOW_DEBUG_UPDATE_STATE"); value != inputs.environment.end()) {
        if (auto forced = UpdateVersions::forcedState(value->second, inputs.appVersion)) {
            return std::make_unique<UpdateController>(std::make_unique<UpdateModel>(std::move(inputs.hiddenVersion)),
                                                      std::move(*forced));
        }
    }
    if (!isConfigured(inputs.feedURL, inputs.publicKey) || !inputs.makeEngine) {
        return nullptr;
    }
    return std::make_unique<UpdateController>(std::make_unique<UpdateModel>(std::move(inputs.hiddenVersion)),
                                              inputs.makeEngine(), inputs.appVersion);
}

}  // namespace UpdateComposition
