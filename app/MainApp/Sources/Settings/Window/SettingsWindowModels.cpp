#include "Settings/Window/SettingsWindowModels.h"

#include "Settings/Recording/WriteUpEstimate.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Settings/Window/AdvancedSettingsPresentation.h"
#include "Settings/Window/SettingsTabs.h"
#include "Support/ProductInfo.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr double writeUpLookBack = 2'592'000;  // 30 days

}  // namespace

void runOffGuiThread(QObject* guard, std::function<QVariant()> work, std::function<void(QVariant)> done)
{
    QPointer<QObject> target(guard);
    QThreadPool::globalInstance()->start([target, work = std::move(work), done = std::move(done)]() mutable {
        QVariant result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done = std::move(done), result = std::move(result)]() mutable {
                if (target) {
                    done(std::move(result));
                }
            },
            Qt::QueuedConnection);
    });
}

// --- Window ----------------------------------------------------------------------------------

SettingsWindowModel::SettingsWindowModel(AppSettings& settings, SettingsNavigator* navigator, Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_navigator(navigator)
    , m_inputs(std::move(inputs))
{
    m_selection = SettingsTabs::restoredSelection(m_settings.settingsSelectedTab().toStdString());
    // An open() writes the stored tab: the window follows it and then takes the request.
    connect(&m_settings, &AppSettings::settingsSelectedTabChanged, this, &SettingsWindowModel::restoreSelection);
    connect(&m_settings, &AppSettings::activeWorkspaceIDChanged, this, &SettingsWindowModel::refreshCounts);
    if (m_navigator) {
        connect(m_navigator, &SettingsNavigator::pendingChanged, this, &SettingsWindowModel::takeRequest);
    }
}

QVariantList SettingsWindowModel::tabs() const
{
    QVariantList list;
    for (const SettingsTab tab : SettingsTabs::visible()) {
        const SettingsTabInfo& info = SettingsTabs::info(tab);
        list.append(QVariantMap {{QStringLiteral("id"), qs(rawValue(tab))},
                                 {QStringLiteral("title"), qs(info.title)},
                                 {QStringLiteral("symbol"), qs(info.systemImage)},
                                 {QStringLiteral("themeIcon"), qs(info.themeIcon)}});
    }
    return list;
}

QString SettingsWindowModel::selection() const
{
    return qs(rawValue(m_selection));
}

QString SettingsWindowModel::title() const
{
    return qs(SettingsTabs::info(m_selection).title);
}

QVariant SettingsWindowModel::writeUpMinutesPerHour() const
{
    return m_writeUpMinutes ? QVariant(*m_writeUpMinutes) : QVariant();
}

void SettingsWindowModel::restoreSelection()
{
    setSelection(SettingsTabs::restoredSelection(m_settings.settingsSelectedTab().toStdString()));
}

void SettingsWindowModel::select(const QString& tab)
{
    const auto parsed = settingsTab(tab.toStdString());
    if (!parsed || !SettingsTabs::isVisible(*parsed)) {
        return;
    }
    (void)m_settings.setSettingsSelectedTab(tab);  // written every time; observers hear only of a change
    setSelection(*parsed);
}

void SettingsWindowModel::setSelection(SettingsTab tab)
{
    if (tab == m_selection) {
        return;
    }
    m_selection = tab;
    Q_EMIT tabChanged();
    Q_EMIT selectionChanged();
    takeRequest();
}

void SettingsWindowModel::takeRequest()
{
    if (!m_navigator) {
        return;
    }
    if (const auto request = m_navigator->consume(m_selection)) {
        const auto anchor = request->destination.anchor;
        Q_EMIT arrived(anchor ? qs(rawValue(*anchor)) : QString());
    }
}

void SettingsWindowModel::appeared()
{
    restoreSelection();
    takeRequest();
    loadWriteUpEstimate();
    refreshCounts();
}

void SettingsWindowModel::openProcessingDepth()
{
    if (m_inputs.requestOpen) {
        m_inputs.requestOpen(SettingsDestination {SettingsTab::general, SettingsAnchor::processingDepth});
    }
}

void SettingsWindowModel::loadWriteUpEstimate()
{
    if (!m_inputs.loadStageTimings) {
        return;  // no stage-timing log: no estimate
    }
    const jsonenc::Timestamp now = m_inputs.now ? m_inputs.now() : std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto events = std::make_shared<std::vector<StageTimingEvent>>();
    runOffGuiThread(
        this,
        [load = m_inputs.loadStageTimings, now, events] {
            *events = load(writeUpLookBack, now);
            return QVariant();
        },
        [this, events](const QVariant&) {
            const auto minutes = WriteUpEstimate::minutesPerHour(*events, m_settings.processingDepth());
            if (minutes == m_writeUpMinutes) {
                return;
            }
            m_writeUpMinutes = minutes;
            Q_EMIT writeUpMinutesPerHourChanged();
        });
}

void SettingsWindowModel::refreshCounts()
{
    if (!m_inputs.savedVoiceCount && !m_inputs.meetingCount) {
        return;
    }
    if (m_countsRunning) {
        m_countsAgain = true;  // a large library takes a while to count: never queue up counts
        return;
    }
    m_countsRunning = true;
    runOffGuiThread(
        this,
        [voices = m_inputs.savedVoiceCount, meetings = m_inputs.meetingCount,
         workspace = m_settings.activeWorkspaceID().toStdString()] {
            return QVariant(QVariantList {voices ? voices(workspace) : 0, meetings ? meetings() : 0});
        },
        [this](const QVariant& counts) {
            m_countsRunning = false;
            if (m_countsAgain) {
                m_countsAgain = false;
                refreshCounts();
            }
            const QVariantList list = counts.toList();
            const int voices = list.value(0).toInt();
            const int meetings = list.value(1).toInt();
            if (voices == m_savedVoices && meetings == m_meetings) {
                return;
            }
            m_savedVoices = voices;
            m_meetings = meetings;
            Q_EMIT countsChanged();
        });
}

// --- Launch at login -------------------------------------------------------------------------

LaunchAtLoginModel::LaunchAtLoginModel(std::shared_ptr<LoginItemManaging> loginItem, bool isInstalledBuild, QObject* parent)
    : QObject(parent)
    , m_loginItem(std::move(loginItem))
    , m_isInstalledBuild(isInstalledBuild)
{
}

LaunchAtLoginPresentation LaunchAtLoginModel::presentation() const
{
    return LaunchAtLoginPolicy::presentation(m_request.status(), m_isInstalledBuild);
}

bool LaunchAtLoginModel::shownOn() const
{
    return m_request.shownOn(presentation());
}

QString LaunchAtLoginModel::hint() const
{
    const auto hint = presentation().hint;
    return hint ? qs(*hint) : QString();
}

bool LaunchAtLoginModel::showsOpenSettingsButton() const
{
    return presentation().showsOpenSettingsButton;
}

QString LaunchAtLoginModel::failure() const
{
    return m_request.failure() ? qs(*m_request.failure()) : QString();
}

void LaunchAtLoginModel::toggle(bool on)
{
    if (!m_loginItem) {
        return;
    }
    m_request.ask(on);
    Q_EMIT changed();
    [](QPointer<LaunchAtLoginModel> self, std::shared_ptr<LoginItemManaging> item, bool on) -> QCoro::Task<void> {
        const LoginItemOutcome outcome = co_await item->applying(on);
        if (self) {
            self->m_request.finish(outcome);
            Q_EMIT self->changed();
        }
    }(this, m_loginItem, on);
}

void LaunchAtLoginModel::refresh()
{
    if (!m_loginItem) {
        return;
    }
    [](QPointer<LaunchAtLoginModel> self, std::shared_ptr<LoginItemManaging> item) -> QCoro::Task<void> {
        const LoginItemStatus status = co_await item->currentStatus();
        if (self) {
            self->m_request.refreshed(status);
            Q_EMIT self->changed();
        }
    }(this, m_loginItem);
}

// --- General ---------------------------------------------------------------------------------

GeneralSettingsModel::GeneralSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inputs(std::move(inputs))
{
    connect(&m_settings, &AppSettings::processingDepthChanged, this, &GeneralSettingsModel::depthChanged);
    connect(&m_settings, &AppSettings::customExportDirBookmarkChanged, this, &GeneralSettingsModel::exportFolderChanged);
    connect(&m_settings, &AppSettings::homeTipsChanged, this, &GeneralSettingsModel::tipsChanged);
}

QVariantList GeneralSettingsModel::depthRows() const
{
    QVariantList rows;
    const ProcessingDepth current = m_settings.processingDepth();
    for (const auto& row : GeneralSettingsPresentation::depthRows()) {
        rows.append(QVariantMap {{QStringLiteral("depth"), static_cast<int>(row.depth)},
                                 {QStringLiteral("title"), qs(row.title)},
                                 {QStringLiteral("subtitle"), qs(row.subtitle)},
                                 {QStringLiteral("a11yID"), qs(row.a11yID)},
                                 {QStringLiteral("selected"), row.depth == current}});
    }
    return rows;
}

bool GeneralSettingsModel::recordOnly() const
{
    return m_settings.processingDepth() == ProcessingDepth::recordOnly;
}

QString GeneralSettingsModel::recordOnlyDetail() const
{
    return qs(GeneralSettingsPresentation::recordOnlyBannerDetail(m_settings.storeDir(), m_inputs.home));
}

QString GeneralSettingsModel::exportFolder() const
{
    return qs(GeneralSettingsPresentation::exportFolderDisplay(m_settings.customExportDir(), m_inputs.defaultExportFolder,
                                                               m_inputs.home));
}

bool GeneralSettingsModel::canResetExportFolder() const
{
    return m_settings.customExportDirBookmark().has_value();  // a stored folder that no longer resolves still resets
}

bool GeneralSettingsModel::tipsEnabled() const
{
    return m_settings.homeTips().isEnabled;
}

QString GeneralSettingsModel::releaseNotesURL() const
{
    return qs(ProductInfo::releaseNotesURL(m_inputs.appVersion.toStdString()));
}

void GeneralSettingsModel::chooseDepth(int depth)
{
    if (const auto chosen = processingDepthFromRawValue(depth)) {
        (void)m_settings.setProcessingDepth(*chosen);
    }
}

void GeneralSettingsModel::chooseExportFolder(const QUrl& folder)
{
    if (!folder.isLocalFile()) {
        return;  // cancelled, or nothing the file system can hold
    }
    (void)m_settings.setCustomExportDir(folder.toLocalFile().toStdString());
}

void GeneralSettingsModel::resetExportFolder()
{
    (void)m_settings.setCustomExportDirBookmark(std::nullopt);
}

void GeneralSettingsModel::setTipsEnabled(bool enabled)
{
    HomeTipsState tips = m_settings.homeTips();
    tips.isEnabled = enabled;  // skipped tips and used-feature marks stay as they are
    (void)m_settings.setHomeTips(tips);
}

// --- Processing stats ------------------------------------------------------------------------

ProcessingStatsModel::ProcessingStatsModel(Loader loader, std::function<jsonenc::Timestamp()> now, QObject* parent)
    : QObject(parent)
    , m_loader(std::make_shared<Loader>(std::move(loader)))
    , m_now(std::move(now))
{
}

QVariantList ProcessingStatsModel::rows() const
{
    QVariantList list;
    if (!m_aggregates) {
        return list;
    }
    for (const auto& row : ProcessingStatsPresentation::rows(*m_aggregates)) {
        list.append(QVariantMap {{QStringLiteral("label"), qs(row.label)},
                                 {QStringLiteral("average"), qs(row.average)},
                                 {QStringLiteral("rate"), row.rate ? qs(*row.rate) : QString()},
                                 {QStringLiteral("count"), qs(row.count)}});
    }
    return list;
}

void ProcessingStatsModel::setWindowDays(int days)
{
    const auto choice = ProcessingStatsPresentation::windowChoice(days);
    if (!choice || *choice == m_window) {
        return;
    }
    m_window = *choice;
    Q_EMIT changed();
    reload();
}

QVariantList ProcessingStatsModel::windowChoices() const
{
    QVariantList list;
    for (const auto choice : {ProcessingStatsPresentation::WindowChoice::seven, ProcessingStatsPresentation::WindowChoice::thirty,
                              ProcessingStatsPresentation::WindowChoice::ninety}) {
        list.append(QVariantMap {{QStringLiteral("days"), static_cast<int>(choice)},
                                 {QStringLiteral("label"), qs(ProcessingStatsPresentation::windowLabel(choice))}});
    }
    return list;
}

void ProcessingStatsModel::reload()
{
    const std::uint64_t generation = ++m_generation;
    const double within = ProcessingStatsPresentation::lookBackSeconds(m_window);
    const jsonenc::Timestamp now = m_now();
    auto events = std::make_shared<std::vector<StageTimingEvent>>();
    runOffGuiThread(
        this,
        [loader = m_loader, within, now, events] {
            if (*loader) {
                *events = (*loader)(within, now);
            }
            return QVariant();
        },
        [this, generation, events](const QVariant&) {
            if (generation != m_generation) {
                return;  // overtaken by a newer window
            }
            m_aggregates = StageTimingStats::aggregateByConfig(*events);
            Q_EMIT changed();
        });
}

// --- Advanced --------------------------------------------------------------------------------

namespace {

QVariantMap rowMap(const AdvancedSettingsPresentation::PermissionRowState& row, const std::string& help,
                   const QString& settingsURL)
{
    return {{QStringLiteral("detail"), qs(row.detail)},
            {QStringLiteral("settingsURL"), settingsURL},
            {QStringLiteral("granted"), row.granted},
            {QStringLiteral("warning"), row.warning},
            {QStringLiteral("pending"), row.pending},
            {QStringLiteral("help"), qs(help)}};
}

}  // namespace

AdvancedSettingsModel::AdvancedSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inputs(std::move(inputs))
{
}

QVariantMap AdvancedSettingsModel::systemAudio() const
{
    const auto health = m_inputs.health ? m_inputs.health() : std::nullopt;
    const PermissionStatus status = health ? health->systemAudio : PermissionStatus::notDetermined;
    return rowMap(AdvancedSettingsPresentation::systemAudioRow(status), AdvancedSettingsPresentation::systemAudioHelp(),
                  QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture"));
}

QVariantMap AdvancedSettingsModel::microphone() const
{
    return rowMap(AdvancedSettingsPresentation::microphoneRow(m_microphone), AdvancedSettingsPresentation::microphoneHelp(),
                  QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));
}

void AdvancedSettingsModel::refreshMicrophone()
{
    if (!m_inputs.microphoneAuthorization) {
        return;
    }
    runOffGuiThread(
        this, [read = m_inputs.microphoneAuthorization] { return QVariant(static_cast<int>(read())); },
        [this](const QVariant& value) {
            const auto next = static_cast<MicrophoneAuthorization>(value.toInt());
            if (next == m_microphone) {
                return;
            }
            m_microphone = next;
            Q_EMIT permissionsChanged();
        });
}

void AdvancedSettingsModel::openSettingsURL(const QString& url)
{
    if (m_inputs.openSettingsURL) {
        m_inputs.openSettingsURL(url);
    }
}

void AdvancedSettingsModel::exportDiagnostics()
{
    if (m_exporting || !m_inputs.exportDiagnostics) {
        return;  // one export at a time
    }
    const std::filesystem::path folder = m_settings.customExportDir().value_or(m_inputs.exportFolder ? m_inputs.exportFolder() : std::filesystem::path());
    AdvancedSettingsPresentation::SettingsFacts facts {m_settings.diarize(),          m_settings.vadEnabled(),
                                                      m_settings.protocolProvider(), m_settings.localModel().toStdString(),
                                                      m_settings.ask(),              m_settings.recordOnly()};
    m_exporting = true;
    Q_EMIT exportChanged();
    auto outcome = std::make_shared<std::expected<std::filesystem::path, std::string>>(std::unexpected(std::string()));
    runOffGuiThread(
        this,
        [exporter = m_inputs.exportDiagnostics, folder, summary = AdvancedSettingsPresentation::settingsSummary(facts), outcome] {
            *outcome = exporter(folder, summary);
            return QVariant();
        },
        [this, outcome](const QVariant&) {
            m_exporting = false;
            if (*outcome) {
                m_exportError.clear();
                if (m_inputs.exported) {
                    m_inputs.exported(**outcome);
                }
            } else {
                m_exportError = qs(AdvancedSettingsPresentation::exportFailure(outcome->error()));
            }
            Q_EMIT exportChanged();
        });
}
