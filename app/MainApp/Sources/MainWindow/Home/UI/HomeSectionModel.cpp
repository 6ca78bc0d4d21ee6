#include "MainWindow/Home/UI/HomeSectionModel.h"

#include "MainWindow/Home/HomeTips.h"
#include "MainWindow/Home/HomeWeekStats.h"
#include "MainWindow/Home/UI/HomeInsightsStore.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/Transcript/MeetingProtocolBackfill.h"
#include "Meetings/UI/MeetingsListPresentation.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"

#include <QUuid>

#include <chrono>

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QVariant optionalText(const std::optional<std::string>& text)
{
    return text ? QVariant(qs(*text)) : QVariant(QString());
}

QVariantList meetingRows(const std::vector<HomeMeetingRowPresentation>& rows)
{
    QVariantList out;
    for (const auto& row : rows) {
        out.append(QVariantMap {{"slug", qs(row.slug)},
                                {"title", qs(row.title)},
                                {"meta", qs(row.meta)},
                                {"objectName", qs(row.objectName)},
                                {"dot", QString::fromUtf8(toString(statusDotTone(row.status)))}});
    }
    return out;
}

QString toneName(HomeSetupCardPresentation::Tone tone)
{
    switch (tone) {
    case HomeSetupCardPresentation::Tone::orange: return QStringLiteral("orange");
    case HomeSetupCardPresentation::Tone::secondary: return QStringLiteral("secondary");
    case HomeSetupCardPresentation::Tone::green: return QStringLiteral("green");
    }
    return {};
}

QString detailKind(JobRowPresentation::Detail::Kind kind)
{
    switch (kind) {
    case JobRowPresentation::Detail::Kind::progress: return QStringLiteral("progress");
    case JobRowPresentation::Detail::Kind::failure: return QStringLiteral("failure");
    case JobRowPresentation::Detail::Kind::warning: return QStringLiteral("warning");
    case JobRowPresentation::Detail::Kind::plain: return QStringLiteral("plain");
    }
    return {};
}

QString buttonKind(HomeQueueCardPresentation::Button::Kind kind)
{
    using K = HomeQueueCardPresentation::Button::Kind;
    switch (kind) {
    case K::open: return QStringLiteral("open");
    case K::reviewSpeakers: return QStringLiteral("reviewSpeakers");
    case K::writeUpNow: return QStringLiteral("writeUpNow");
    case K::moveToWorkspace: return QStringLiteral("moveToWorkspace");
    case K::cancel: return QStringLiteral("cancel");
    case K::dismiss: return QStringLiteral("dismiss");
    }
    return {};
}

QString jobText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QVariantMap queueCardMap(const HomeQueueCardPresentation& card)
{
    QVariantList rows;
    for (const auto& row : card.rows) {
        QVariantList buttons;
        for (const auto& button : row.buttons) {
            buttons.append(QVariantMap {{"kind", buttonKind(button.kind)},
                                        {"title", qs(button.title)},
                                        {"objectName", qs(button.objectName)}});
        }
        QVariantList targets;
        for (const auto& target : row.moveTargets) {
            targets.append(QVariantMap {{"id", qs(target.id.rawValue)}, {"name", qs(target.name)}});
        }
        rows.append(QVariantMap {{"id", jobText(row.id)},
                                 {"title", qs(row.title)},
                                 {"dot", QString::fromUtf8(JobRowPresentation::toString(row.dot))},
                                 {"detail", qs(row.detail.text)},
                                 {"detailKind", detailKind(row.detail.kind)},
                                 {"buttons", buttons},
                                 {"moveTargets", targets},
                                 {"openSlug", optionalText(row.openSlug)}});
    }
    QVariantMap banner;
    if (card.banner) {
        banner = {{"symbol", qs(card.banner->symbol)},
                  {"title", qs(card.banner->title)},
                  {"body", qs(card.banner->body)},
                  {"offersWriteUpAll", card.banner->offersWriteUpAll}};
    }
    return {{"rows", rows},
            {"hasBanner", card.banner.has_value()},
            {"banner", banner},
            {"elsewhereLine", optionalText(card.elsewhereLine)},
            {"askIndexLine", optionalText(card.askIndexLine)}};
}

WorkspaceID activeWorkspaceOf(const AppSettings* settings)
{
    return settings ? WorkspaceID {settings->activeWorkspaceID().toStdString()} : WorkspaceID::personal();
}

template <class T>
bool replace(T& shown, T next)
{
    // Every emit makes QML re-evaluate its bindings, so only a real change is announced.
    if (shown == next) return false;
    shown = std::move(next);
    return true;
}

}  // namespace

// --- Queue card ---------------------------------------------------------------------------------

HomeQueueCardModel::HomeQueueCardModel(HomeSectionServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_card(queueCardMap(m_shown))
{
    if (m_services.workspaces) {
        connect(m_services.workspaces, &WorkspacesStore::workspacesChanged, this, &HomeQueueCardModel::refresh);
    }
    if (m_services.meetings) {
        connect(m_services.meetings, &MeetingsStore::meetingsChanged, this, &HomeQueueCardModel::refresh);
    }
    followQueue();
}

void HomeQueueCardModel::followQueue()
{
    for (const auto& connection : m_queueConnections) disconnect(connection);
    m_queueConnections.clear();
    if (auto* queue = m_services.queue) {
        for (auto signal : {&PipelineQueue::jobsChanged, &PipelineQueue::activeJobElapsedChanged, &PipelineQueue::holdChanged,
                            &PipelineQueue::heldJobChanged, &PipelineQueue::stageAveragesChanged}) {
            m_queueConnections.push_back(connect(queue, signal, this, &HomeQueueCardModel::refresh));
        }
    }
    refresh();
}

HomeQueueCardPresentation::Facts HomeQueueCardModel::facts() const
{
    HomeQueueCardPresentation::Facts facts;
    const auto* queue = m_services.queue;
    if (!queue) return facts;
    facts.jobs = queue->jobs();
    facts.heldJobs = queue->heldJobs();
    facts.hold = queue->hold();
    facts.activeJobElapsed = queue->activeJobElapsed();
    facts.activeEngineTag = queue->activeEngineTag();
    facts.stageAverageByConfig = queue->stageAverageByConfig();
    for (const auto& job : facts.jobs) {
        if (queue->isHeld(job.id)) facts.heldJobIDs.insert(job.id);
        if (queue->canMoveJob(job.id)) facts.movableJobIDs.insert(job.id);
        if (const auto seconds = queue->jobAudioSeconds(job.id)) facts.jobAudioSeconds.emplace(job.id, *seconds);
        if (const auto mode = queue->usedDiarizerMode(job.id)) facts.usedDiarizerModes.emplace(job.id, *mode);
        if (auto provider = queue->summaryProvider(job.id)) facts.summaryProviders.emplace(job.id, std::move(*provider));
    }
    if (m_services.meetings) {
        for (const auto& meeting : m_services.meetings->meetings()) facts.meetingTitles.emplace(meeting.slug, meeting.title);
    }
    return facts;
}

void HomeQueueCardModel::refresh()
{
    const std::vector<WorkspaceRecord> none;
    const auto& workspaces = m_services.workspaces ? m_services.workspaces->workspaces() : none;
    auto next = HomeQueueCardPresentation::make(facts(), activeWorkspaceOf(m_services.settings), workspaces,
                                                m_services.askIndexProgress ? m_services.askIndexProgress() : std::nullopt);
    if (!replace(m_shown, std::move(next))) return;
    m_card = queueCardMap(m_shown);
    Q_EMIT cardChanged();
}

void HomeQueueCardModel::openMeeting(const QString& slug)
{
    if (m_services.openMeeting) m_services.openMeeting(slug.toStdString());
}

void HomeQueueCardModel::nameSpeakers(const QString& jobID)
{
    if (m_services.nameSpeakers) m_services.nameSpeakers(QUuid::fromString(jobID));
}

void HomeQueueCardModel::writeUpNow(const QString& jobID)
{
    if (m_services.queue) (void)m_services.queue->writeUpNow(QUuid::fromString(jobID));
}

void HomeQueueCardModel::writeUpAllNow()
{
    if (!m_services.queue) return;
    // The ids first: each write-up may change the queue's held list.
    const auto ids = m_shown.heldHere;
    for (const auto& id : ids) (void)m_services.queue->writeUpNow(id);
}

void HomeQueueCardModel::cancelJob(const QString& jobID)
{
    if (m_services.queue) m_services.queue->cancelJob(QUuid::fromString(jobID));
}

void HomeQueueCardModel::dismissJob(const QString& jobID)
{
    if (m_services.queue) m_services.queue->removeJob(QUuid::fromString(jobID));
}

void HomeQueueCardModel::moveJob(const QString& jobID, const QString& workspaceID)
{
    if (!m_services.queue) return;
    // The queue reports the outcome through its job list; the result is not needed here.
    [](QPointer<PipelineQueue> queue, QUuid id, WorkspaceID to) -> QCoro::Task<> {
        if (!queue) co_return;
        auto moving = queue->moveJob(id, std::move(to));
        (void)co_await std::move(moving);
    }(m_services.queue, QUuid::fromString(jobID), WorkspaceID {workspaceID.toStdString()});
}

void HomeQueueCardModel::changeBatteryRule()
{
    if (m_services.changeBatteryRule) m_services.changeBatteryRule();
}

// --- Section -----------------------------------------------------------------------------------

HomeSectionModel::HomeSectionModel(HomeSectionServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (m_services.database) {
        QPointer<AppSettings> settings(m_services.settings);
        m_insights = std::make_unique<HomeInsightsStore>(m_services.database,
                                                         [settings] { return activeWorkspaceOf(settings.data()); });
        connect(m_insights.get(), &HomeInsightsStore::insightChanged, this, &HomeSectionModel::refresh);
    }
    m_queueCard = std::make_unique<HomeQueueCardModel>(m_services);
    if (auto* settings = m_services.settings) {
        for (auto signal : {&AppSettings::homeTipsChanged, &AppSettings::speakerRecognitionEnabledChanged,
                            &AppSettings::ignoredBundleIDsChanged}) {
            connect(settings, signal, this, &HomeSectionModel::refresh);
        }
        connect(settings, &AppSettings::activeWorkspaceIDChanged, this, [this] {
            refresh();
            m_queueCard->refresh();
            reloadInsights();
        });
    }
    if (auto* meetings = m_services.meetings) {
        connect(meetings, &MeetingsStore::meetingsChanged, this, [this] {
            refresh();
            reloadInsights();
        });
    }
    if (m_services.workspaces) {
        connect(m_services.workspaces, &WorkspacesStore::workspacesChanged, this, &HomeSectionModel::refresh);
    }
    setQueue(m_services.queue);
    if (m_services.backfill) {
        connect(m_services.backfill, &MeetingProtocolBackfill::progressChanged, this, &HomeSectionModel::refresh);
    }
    refresh();
    reloadInsights();
}

HomeSectionModel::~HomeSectionModel() = default;

void HomeSectionModel::setQueue(PipelineQueue* queue)
{
    for (const auto& connection : m_queueConnections) disconnect(connection);
    m_queueConnections.clear();
    m_services.queue = queue;
    if (queue) {
        // Not the elapsed tick: only whether there are jobs, and the known names, matter here.
        m_queueConnections.push_back(connect(queue, &PipelineQueue::jobsChanged, this, &HomeSectionModel::refresh));
        m_queueConnections.push_back(connect(queue, &PipelineQueue::knownSpeakerNamesChanged, this, &HomeSectionModel::refresh));
    }
    m_queueCard->followQueue();
    if (m_refreshed) refresh();
}

void HomeSectionModel::askIndexChanged()
{
    refresh();
    m_queueCard->refresh();
}

void HomeSectionModel::reloadInsights()
{
    if (m_insights) m_insights->reload();
}

const std::vector<MeetingRecord>& HomeSectionModel::meetingRecords() const
{
    static const std::vector<MeetingRecord> none;
    if (m_services.meetings) return m_services.meetings->meetings();
    return m_services.meetingList ? m_services.meetingList() : none;
}

void HomeSectionModel::refresh()
{
    const auto& meetings = meetingRecords();
    const std::vector<WorkspaceRecord> noWorkspaces;
    const auto& workspaces = m_services.workspaces ? m_services.workspaces->workspaces() : noWorkspaces;
    const WorkspaceID active = activeWorkspaceOf(m_services.settings);
    const auto now = m_services.now ? m_services.now()
                                    : std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const HomeDictionaryInsight dictionary = m_insights ? m_insights->insight() : HomeDictionaryInsight {};

    std::optional<std::string> workspaceName;
    if (workspaces.size() >= 2) {
        for (const auto& workspace : workspaces) {
            if (workspace.id == active) workspaceName = workspace.name;
        }
    }

    // Tip.
    HomeTipPolicy::Signals tipSignals;
    if (const auto* settings = m_services.settings) {
        const auto tips = settings->homeTips();
        tipSignals.tipsEnabled = tips.isEnabled;
        tipSignals.usedSearchPalette = tips.usedSearchPalette;
        tipSignals.usedManualRecording = tips.usedManualRecording;
        tipSignals.usedWorkspaceMenu = tips.usedWorkspaceMenu;
        tipSignals.skipped = {tips.skipped.begin(), tips.skipped.end()};
        tipSignals.ignoredAppCount = static_cast<int>(settings->ignoredBundleIDs().size());
        tipSignals.speakerRecognitionEnabled = settings->speakerRecognitionEnabled();
    }
    tipSignals.meetingCount = static_cast<int>(meetings.size());
    tipSignals.namedSpeakerCount = m_services.queue ? static_cast<int>(m_services.queue->knownSpeakerNames().size()) : 0;
    tipSignals.terminologyCount = dictionary.terminologyCount;
    tipSignals.workspaceCount = static_cast<int>(workspaces.size());
    auto tip = HomeTipPolicy::tip(tipSignals);

    auto items = HomeAttention::items(meetings);
    const auto week = HomeWeekStats::compute(meetings, now);
    const auto recent = MeetingsListFormatting::recentMeetings(meetings, 5);
    const auto checklist = m_services.setupChecklist ? m_services.setupChecklist() : std::nullopt;
    const auto askProgress = m_services.askIndexProgress ? m_services.askIndexProgress() : std::nullopt;

    HomeLayout::Signals layout;
    layout.hasJobs = m_services.queue && !m_services.queue->jobs().empty();
    layout.hasAttention = !items.empty();
    layout.hasInsights = week.meetingCount != 0 || !dictionary.isEmpty();
    layout.hasRecentMeetings = !recent.empty();
    layout.hasTip = tip.has_value();
    layout.needsSetup = checklist && checklist->doneCount != checklist->requiredCount;
    layout.isIndexing = askProgress.has_value();
    const bool firstRefresh = !m_refreshed;
    m_refreshed = true;

    if (replace(m_cards, HomeLayout::visibleCards(layout)) || firstRefresh) {
        m_cardNames.clear();
        for (const auto kind : m_cards) m_cardNames.append(QString::fromUtf8(rawValue(kind)));
        Q_EMIT cardsChanged();
    }

    // Status card.
    HomeStatusCardPresentation::Inputs statusInputs;
    statusInputs.status = m_services.status ? m_services.status() : std::nullopt;
    statusInputs.isWatching = m_services.isWatching && m_services.isWatching();
    statusInputs.workspaceName = workspaceName;
    const auto engine = m_services.engine ? m_services.engine() : HomeEngineFacts {};
    statusInputs.modelState = engine.state;
    statusInputs.downloadProgress = engine.downloadProgress;
    statusInputs.modelError = engine.error;
    const QString searchLabel = qs(HomeSearchBar::label(workspaceName));
    if (replace(m_statusCard, HomeStatusCardPresentation::make(statusInputs)) || searchLabel != m_searchLabel
        || firstRefresh) {
        m_searchLabel = searchLabel;
        m_statusCardMap = {{"symbol", qs(m_statusCard.symbol)},
                           {"statusLine", qs(m_statusCard.statusLine)},
                           {"detail", optionalText(m_statusCard.detail)},
                           {"meetingLine", optionalText(m_statusCard.meetingLine)},
                           {"workspaceLine", optionalText(m_statusCard.workspaceLine)},
                           {"startStopTitle", qs(m_statusCard.startStopTitle)},
                           {"startStopSymbol", qs(m_statusCard.startStopSymbol)},
                           {"fixTitle", optionalText(m_statusCard.fixTitle)},
                           {"isWatching", statusInputs.isWatching},
                           {"showsEngine", m_statusCard.showsEngine},
                           {"showsDownloadBar", m_statusCard.showsDownloadBar},
                           {"downloadProgress", engine.downloadProgress},
                           {"engineLine", optionalText(m_statusCard.engineLine)}};
        Q_EMIT statusCardChanged();
    }

    // Permission card.
    const auto health = m_services.health ? m_services.health() : std::nullopt;
    const bool requiresMicrophone = m_services.requiresMicrophone && m_services.requiresMicrophone();
    const bool hasHealthChanged = replace(m_hasHealth, health.has_value());
    if (replace(m_permissionCard, HomePermissionSummary::make(health, requiresMicrophone)) || hasHealthChanged
        || firstRefresh) {
        QVariantList rows;
        for (const auto& row : m_permissionCard.blocking) {
            rows.append(QVariantMap {{"id", qs(row.id)},
                                     {"label", qs(row.label)},
                                     {"detail", qs(row.detail)},
                                     {"settingsURL", qs(row.settingsURL)},
                                     {"help", qs(row.help)},
                                     {"granted", row.granted},
                                     {"warning", row.warning}});
        }
        m_permissionCardMap = {{"headline", qs(m_permissionCard.headline)},
                               {"isHealthy", m_permissionCard.isHealthy},
                               {"rows", rows}};
        Q_EMIT permissionCardChanged();
    }

    // Needs attention.
    std::optional<HomeBackfillState> backfill;
    std::vector<MeetingRecord> attentionMeetings;
    if (m_services.backfill) {
        HomeBackfillState state;
        if (const auto& progress = m_services.backfill->progress()) {
            state.progress = HomeBackfillState::Progress {static_cast<int>(progress->completed), static_cast<int>(progress->total)};
        } else {
            for (const auto& item : items) attentionMeetings.push_back(item.record);
            attentionMeetings = MeetingProtocolBackfill::candidates(attentionMeetings);
            state.candidateCount = static_cast<int>(attentionMeetings.size());
        }
        backfill = state;
    }
    m_attentionMeetings = std::move(attentionMeetings);
    if (replace(m_attentionCard, HomeAttentionCardPresentation::make(items, backfill)) || firstRefresh) {
        m_attentionCardMap = {{"rows", meetingRows(m_attentionCard.rows)},
                              {"showAllTitle", optionalText(m_attentionCard.showAllTitle)},
                              {"generateTitle", optionalText(m_attentionCard.generateTitle)},
                              {"backfillLine", optionalText(m_attentionCard.backfillLine)}};
        Q_EMIT attentionCardChanged();
    }

    if (replace(m_recentRows, HomeRecentCard::rows(recent)) || firstRefresh) {
        m_recentRowsList = meetingRows(m_recentRows);
        Q_EMIT recentRowsChanged();
    }

    if (replace(m_insightTiles, HomeInsightsCard::tiles(week, dictionary)) || firstRefresh) {
        m_insightTilesList.clear();
        for (const auto& tile : m_insightTiles) {
            m_insightTilesList.append(QVariantMap {{"title", qs(tile.title)},
                                                   {"value", qs(tile.value)},
                                                   {"detail", optionalText(tile.detail)},
                                                   {"offersReview", tile.offersReview}});
        }
        Q_EMIT insightTilesChanged();
    }

    if (replace(m_tip, std::move(tip)) || firstRefresh) {
        m_tipMap.clear();
        if (m_tip) {
            m_tipMap = {{"id", QString::fromUtf8(rawValue(m_tip->id))},
                        {"title", qs(m_tip->title)},
                        {"body", qs(m_tip->body)},
                        {"actionTitle", m_tip->action ? qs(m_tip->action->title) : QString()},
                        {"actionKind", m_tip->action ? QString::fromUtf8(toString(m_tip->action->kind)) : QString()}};
        }
        Q_EMIT tipChanged();
    }

    std::optional<HomeSetupCardPresentation> setup;
    if (checklist) setup = HomeSetupCardPresentation::make(*checklist);
    if (replace(m_setupCard, std::move(setup)) || firstRefresh) {
        m_setupCardMap.clear();
        if (m_setupCard) {
            QVariantList rows;
            for (const auto& row : m_setupCard->rows) {
                rows.append(QVariantMap {{"task", QString::fromUtf8(toString(row.task))},
                                         {"title", qs(row.title)},
                                         {"titleIsSecondary", row.titleIsSecondary},
                                         {"symbol", qs(row.symbol)},
                                         {"tone", toneName(row.symbolTone)},
                                         {"detail", optionalText(row.detail)},
                                         {"detailIsFailure", row.detailIsFailure},
                                         {"hasProgress", row.progress.has_value()},
                                         {"progress", row.progress.value_or(0)},
                                         {"buttonTitle", optionalText(row.buttonTitle)},
                                         {"buttonObjectName", qs(row.buttonObjectName)}});
            }
            m_setupCardMap = {{"countText", qs(m_setupCard->countText)},
                              {"progressValue", m_setupCard->progressValue},
                              {"progressTotal", m_setupCard->progressTotal},
                              {"rows", rows}};
        }
        Q_EMIT setupCardChanged();
    }
}

QVariantMap HomeSectionModel::columns(double width) const
{
    const auto columns = HomeLayout::columns(m_cards, width);
    const auto names = [](const std::vector<HomeCardKind>& kinds) {
        QStringList out;
        for (const auto kind : kinds) out.append(QString::fromUtf8(rawValue(kind)));
        return out;
    };
    return {{"fullWidth", names(columns.fullWidth)},
            {"leading", names(columns.leading)},
            {"trailing", names(columns.trailing)},
            {"contentCap", columns.contentCap()}};
}

void HomeSectionModel::startStop()
{
    if (m_services.startStop) m_services.startStop();
}

void HomeSectionModel::openAudioSettings()
{
    if (m_services.openAudioSettings) m_services.openAudioSettings();
}

void HomeSectionModel::openSearch()
{
    if (m_services.openSearch) m_services.openSearch();
}

void HomeSectionModel::openMeeting(const QString& slug)
{
    if (m_services.openMeeting) m_services.openMeeting(slug.toStdString());
}

void HomeSectionModel::openAllMeetings()
{
    if (m_services.openAllMeetings) m_services.openAllMeetings();
}

void HomeSectionModel::openDictionary()
{
    if (m_services.openDictionary) m_services.openDictionary();
}

void HomeSectionModel::performTipAction(const QString& kind)
{
    const auto run = [](const std::function<void()>& action) {
        if (action) action();
    };
    const std::string name = kind.toStdString();
    if (name == toString(HomeTipAction::openPeople)) run(m_services.openPeople);
    else if (name == toString(HomeTipAction::openDictionary)) run(m_services.openDictionary);
    else if (name == toString(HomeTipAction::openSearch)) run(m_services.openSearch);
    else if (name == toString(HomeTipAction::recordApp)) run(m_services.recordApp);
}

void HomeSectionModel::skipTip(const QString& id)
{
    auto* settings = m_services.settings;
    if (!settings || !homeTipID(id.toStdString())) return;
    auto tips = settings->homeTips();
    tips.skip(id.toStdString());
    (void)settings->setHomeTips(tips);
}

void HomeSectionModel::hideTips()
{
    auto* settings = m_services.settings;
    if (!settings) return;
    auto tips = settings->homeTips();
    tips.isEnabled = false;
    (void)settings->setHomeTips(tips);
}

void HomeSectionModel::generateMissingSummaries()
{
    if (m_services.backfill && m_attentionMeetings.size() >= 2) m_services.backfill->start(m_attentionMeetings);
}

void HomeSectionModel::stopSummaries()
{
    if (m_services.backfill) m_services.backfill->requestStop();
}

void HomeSectionModel::fixSetupTask(const QString& task)
{
    if (!m_services.fixSetupTask) return;
    if (const auto parsed = setupTaskFromRawValue(task.toStdString())) m_services.fixSetupTask(*parsed);
}

void HomeSectionModel::reopenSetupGuide()
{
    if (m_services.reopenSetupGuide) m_services.reopenSetupGuide();
}

void HomeSectionModel::openSettingsURL(const QString& url)
{
    if (m_services.openSettingsURL) m_services.openSettingsURL(url);
}
