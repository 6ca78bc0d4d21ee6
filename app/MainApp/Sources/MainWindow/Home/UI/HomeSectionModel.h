#pragma once

#include "ASR/TranscriberStatus.h"
#include "ASR/TranscriptSegments.h"
#include "MainWindow/Home/HomeCardsPresentation.h"
#include "MainWindow/Home/HomeLayout.h"
#include "MainWindow/Home/HomePermissionSummary.h"
#include "MainWindow/Home/HomeQueueCardPresentation.h"
#include "MainWindow/Home/HomeSetupCardPresentation.h"
#include "MainWindow/Home/HomeStatusPresentation.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class HomeInsightsStore;
class MeetingProtocolBackfill;
class MeetingsDatabase;
class MeetingsStore;
class PipelineQueue;
class WorkspacesStore;

// The speech model as the status card reads it.
struct HomeEngineFacts {
    EngineModelState state = EngineModelState::unloaded;
    double downloadProgress = 0;
    std::optional<std::string> error;
    friend bool operator==(const HomeEngineFacts&, const HomeEngineFacts&) = default;
};

// What Home reads and what its buttons reach. Readers and actions may be empty: the card shows
// nothing known, the button does nothing.
struct HomeSectionServices {
    AppSettings* settings = nullptr;
    MeetingsStore* meetings = nullptr;
    WorkspacesStore* workspaces = nullptr;
    PipelineQueue* queue = nullptr;
    MeetingProtocolBackfill* backfill = nullptr;
    std::shared_ptr<MeetingsDatabase> database;  // none: no dictionary insight
    // The meetings when there is no store to follow (pictures, benchmarks); the caller refreshes.
    std::function<const std::vector<MeetingRecord>&()> meetingList;

    std::function<std::optional<TranscriberStatus>()> status;
    std::function<bool()> isWatching;
    std::function<std::optional<HealthCheckResult>()> health;
    std::function<bool()> requiresMicrophone;
    std::function<HomeEngineFacts()> engine;
    std::function<std::optional<HomeAskIndexProgress>()> askIndexProgress;
    std::function<std::optional<SetupChecklist>()> setupChecklist;
    std::function<jsonenc::Timestamp()> now;  // none: the system clock

    std::function<void()> startStop;
    std::function<void()> openSearch;
    std::function<void(const std::string& slug)> openMeeting;
    std::function<void()> openAllMeetings;
    std::function<void()> openDictionary;
    std::function<void()> openPeople;
    std::function<void()> recordApp;
    // The job whose row asked, so its own naming shows.
    std::function<void(const QUuid& jobID)> nameSpeakers;
    std::function<void()> changeBatteryRule;
    std::function<void(SetupTask)> fixSetupTask;
    std::function<void()> reopenSetupGuide;
    std::function<void(const QString& url)> openSettingsURL;
    std::function<void()> openAudioSettings;  // Settings at the Audio tab, where the microphone is chosen
};

// The "Processing" card on its own, so the queue's per-second elapsed tick redraws this card
// and nothing else.
class HomeQueueCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the Home section")
    Q_PROPERTY(QVariantMap card READ card NOTIFY cardChanged)
public:
    HomeQueueCardModel(HomeSectionServices& services, QObject* parent = nullptr);

    QVariantMap card() const { return m_card; }
    const HomeQueueCardPresentation& presentation() const noexcept { return m_shown; }
    void refresh();
    // Listens to the services' queue (which the pipeline replaces when it restarts).
    void followQueue();

    Q_INVOKABLE void openMeeting(const QString& slug);
    Q_INVOKABLE void nameSpeakers(const QString& jobID);
    Q_INVOKABLE void writeUpNow(const QString& jobID);
    Q_INVOKABLE void writeUpAllNow();
    Q_INVOKABLE void cancelJob(const QString& jobID);
    Q_INVOKABLE void dismissJob(const QString& jobID);
    Q_INVOKABLE void moveJob(const QString& jobID, const QString& workspaceID);
    Q_INVOKABLE void changeBatteryRule();

Q_SIGNALS:
    void cardChanged();

private:
    HomeQueueCardPresentation::Facts facts() const;

    HomeSectionServices& m_services;
    std::vector<QMetaObject::Connection> m_queueConnections;
    HomeQueueCardPresentation m_shown;
    QVariantMap m_card;
};

// Home: which cards show and what each says, recomputed when something it follows changes and
// announced per card only when that card changed.
class HomeSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QStringList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(QString searchLabel READ searchLabel NOTIFY statusCardChanged)
    Q_PROPERTY(QVariantMap statusCard READ statusCard NOTIFY statusCardChanged)
    Q_PROPERTY(QVariantMap permissionCard READ permissionCard NOTIFY permissionCardChanged)
    Q_PROPERTY(QVariantMap attentionCard READ attentionCard NOTIFY attentionCardChanged)
    Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY recentRowsChanged)
    Q_PROPERTY(QVariantList insightTiles READ insightTiles NOTIFY insightTilesChanged)
    Q_PROPERTY(QVariantMap tip READ tip NOTIFY tipChanged)
    Q_PROPERTY(QVariantMap setupCard READ setupCard NOTIFY setupCardChanged)
    Q_PROPERTY(HomeQueueCardModel* queueCard READ queueCard CONSTANT)

public:
    explicit HomeSectionModel(HomeSectionServices services, QObject* parent = nullptr);
    ~HomeSectionModel() override;

    QStringList cards() const { return m_cardNames; }
    QString searchLabel() const { return m_searchLabel; }
    QVariantMap statusCard() const { return m_statusCardMap; }
    QVariantMap permissionCard() const { return m_permissionCardMap; }
    QVariantMap attentionCard() const { return m_attentionCardMap; }
    QVariantList recentRows() const { return m_recentRowsList; }
    QVariantList insightTiles() const { return m_insightTilesList; }
    QVariantMap tip() const { return m_tipMap; }
    QVariantMap setupCard() const { return m_setupCardMap; }
    HomeQueueCardModel* queueCard() const noexcept { return m_queueCard.get(); }
    HomeInsightsStore* insights() const noexcept { return m_insights.get(); }
    const std::optional<HomeTip>& currentTip() const noexcept { return m_tip; }

    // The arrangement at a width: {fullWidth, leading, trailing} as card names, and contentCap.
    Q_INVOKABLE QVariantMap columns(double width) const;

    // Reads everything again; each card announces itself only when it changed.
    Q_INVOKABLE void refresh();
    // The dictionary insight again (on meeting changes and workspace switches).
    void reloadInsights();
    // The Ask indexer's progress changed: the card list and the queue card's indexing row.
    void askIndexChanged();
    // The pipeline replaced its queue: Home follows the new one.
    void setQueue(PipelineQueue* queue);

    Q_INVOKABLE void startStop();
    Q_INVOKABLE void openAudioSettings();
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void openMeeting(const QString& slug);
    Q_INVOKABLE void openAllMeetings();
    Q_INVOKABLE void openDictionary();
    Q_INVOKABLE void performTipAction(const QString& kind);
    Q_INVOKABLE void skipTip(const QString& id);
    Q_INVOKABLE void hideTips();
    Q_INVOKABLE void generateMissingSummaries();
    Q_INVOKABLE void stopSummaries();
    Q_INVOKABLE void fixSetupTask(const QString& task);
    Q_INVOKABLE void reopenSetupGuide();
    Q_INVOKABLE void openSettingsURL(const QString& url);

Q_SIGNALS:
    void cardsChanged();
    void statusCardChanged();
    void permissionCardChanged();
    void attentionCardChanged();
    void recentRowsChanged();
    void insightTilesChanged();
    void tipChanged();
    void setupCardChanged();

private:
    const std::vector<MeetingRecord>& meetingRecords() const;

    HomeSectionServices m_services;
    std::vector<QMetaObject::Connection> m_queueConnections;
    std::unique_ptr<HomeInsightsStore> m_insights;
    std::unique_ptr<HomeQueueCardModel> m_queueCard;

    std::vector<HomeCardKind> m_cards;
    QStringList m_cardNames;
    QString m_searchLabel;
    HomeStatusCardPresentation m_statusCard;
    QVariantMap m_statusCardMap;
    HomePermissionSummary::Presentation m_permissionCard;
    bool m_hasHealth = false;
    QVariantMap m_permissionCardMap;
    HomeAttentionCardPresentation m_attentionCard;
    QVariantMap m_attentionCardMap;
    std::vector<HomeMeetingRowPresentation> m_recentRows;
    QVariantList m_recentRowsList;
    std::vector<HomeInsightTile> m_insightTiles;
    QVariantList m_insightTilesList;
    std::optional<HomeTip> m_tip;
    QVariantMap m_tipMap;
    std::optional<HomeSetupCardPresentation> m_setupCard;
    QVariantMap m_setupCardMap;
    std::vector<MeetingRecord> m_attentionMeetings;  // what "Generate" hands the backfill
    bool m_refreshed = false;
};
