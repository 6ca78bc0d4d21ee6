#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingSearch.h"
#include "Meetings/Database/ProtocolTemplate.h"
#include "Meetings/Detail/MeetingCommands.h"
#include "Meetings/Detail/MeetingRecordingMenuSource.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/Detail/MeetingDocumentTabs.h"
#include "Meetings/Detail/RecentCache.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "Meetings/Presentation/SummaryPlatePresentation.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Meetings/UI/MeetingDocumentSupport.h"
#include "Meetings/UI/FindBarModel.h"
#include "Meetings/UI/PlaybackTransport.h"
#include "Meetings/UI/ProcessingStepsStrip.h"
#include "Meetings/UI/SpeakerReviewSheetModel.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/TitleHeader.h"
#include "Meetings/UI/TranscriptEditActions.h"
#include "Support/UndoManager.h"
#include "UI/ObjectCommandsModel.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class MeetingsDatabase;
class SummaryTextDocument;
class NotificationBus;
class ToastCenter;

// What the document asks of whoever shows it; an absent action is a feature not offered.
struct MeetingDocumentHost {
    std::function<void()> openInNewWindow {};
    std::function<void()> exportMeeting {};
    std::function<void()> exportAudio {};
    std::function<void()> requestDelete {};
    std::function<void(const QString& title)> rename {};
    std::vector<WorkspaceRecord> moveTargets {};
    std::function<void(const WorkspaceID&)> move {};
    // A Settings place by its anchor ("summaryProvider", "summaryModel", "speakerRecognition").
    std::function<void(const std::string& anchor)> openSettings {};
};

// The library search's hand-over: at most one destination, taken once.
struct MeetingDocumentSearchHandOver {
    struct Destination {
        std::string slug;
        std::string query;
        MeetingSearchTarget target;
    };
    std::function<std::optional<Destination>()> pending {};
    std::function<void()> consume {};
};

// The services a document works through. Empty functions and null pointers are services this
// build or host does not have.
struct MeetingDocumentServices {
    std::shared_ptr<MeetingsDatabase> db;
    QPointer<MeetingTranscriptService> transcriptService;
    QPointer<NotificationBus> notifications;
    QPointer<ToastCenter> toasts;
    std::filesystem::path storeDir;
    std::optional<MeetingStageRunner> stageRunner;
    MeetingDocumentSearchHandOver search;
    std::shared_ptr<SpeakerReviewRepairing> speakerRepair;
    // Where the review sheet's voice samples are read (sealed recordings) and cut.
    SpeakerNamingDialogModel::Presenter reviewPlayback {};
    // Whether names given in the review are kept with the workspace's saved voices; none: never.
    std::function<bool()> profilesActive {};
    // The workspace's templates; by default the transcript service's.
    std::function<QCoro::Task<std::vector<ProtocolTemplate>>(WorkspaceID)> loadTemplates {};
    // Speakers still unnamed while the meeting waits for names; none when unknown.
    std::function<QCoro::Task<std::optional<std::int64_t>>(std::string slug)> loadUnnamedSpeakerCount {};
    // Where a moved recording is, answered off the GUI thread; without it the local mix file plays.
    std::function<QCoro::Task<ResolvedAudio>(MeetingRecord)> resolveAudio {};
    // Brings a moved mix recording back for good; true when it is home.
    std::function<QCoro::Task<bool>(std::string slug)> downloadBack {};
    std::function<void(const QUrl&)> openExternalURL {};
    std::function<std::string()> defaultSummaryLanguage {};
    // The Recording submenu's entries for moving and bringing back audio; none: a plain export.
    QPointer<MeetingRecordingMenuSource> recordingMenu {};
};

// The view state and the behaviour of one meeting document, for QML and for tests without it:
// tab choice, selection, correction sheet, flags, find model, templates and the unnamed count,
// and the keyed tasks that load content. Every task's result is dropped once its key moved on.
// GUI thread only.
class MeetingDocumentController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the document's host")
    Q_PROPERTY(QString slug READ slug NOTIFY viewChanged)
    Q_PROPERTY(QString title READ title NOTIFY viewChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY viewChanged)
    Q_PROPERTY(QString draftTitle READ draftTitle WRITE setDraftTitle NOTIFY titleDraftChanged)
    Q_PROPERTY(int titleFocusGeneration READ titleFocusGeneration NOTIFY titleFocusGenerationChanged)
    Q_PROPERTY(int shownTab READ shownTabValue WRITE pickTab NOTIFY viewChanged)
    Q_PROPERTY(QString body READ body NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap placeholder READ placeholder NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap plate READ plate NOTIFY viewChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY viewChanged)
    Q_PROPERTY(bool showsStrip READ showsStrip NOTIFY viewChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY viewChanged)
    Q_PROPERTY(QVariantList stageSegments READ stageSegments NOTIFY viewChanged)
    Q_PROPERTY(QVariantList stepRows READ stepRows NOTIFY viewChanged)
    Q_PROPERTY(bool isStripExpanded READ isStripExpanded WRITE setStripExpanded NOTIFY viewChanged)
    Q_PROPERTY(QString captureNoticeTop READ captureNoticeTop NOTIFY viewChanged)
    Q_PROPERTY(QString captureNoticeBottom READ captureNoticeBottom NOTIFY viewChanged)
    Q_PROPERTY(QVariantList postSaveWarnings READ postSaveWarnings NOTIFY viewChanged)
    Q_PROPERTY(bool showsProfileRepairWarning READ showsProfileRepairWarning NOTIFY viewChanged)
    Q_PROPERTY(bool showsMissingVoiceSampleNote READ showsMissingVoiceSampleNote NOTIFY viewChanged)
    Q_PROPERTY(bool hasTemplates READ hasTemplates NOTIFY viewChanged)
    Q_PROPERTY(QString templateLabel READ templateLabel NOTIFY viewChanged)
    Q_PROPERTY(QVariantList templateChoices READ templateChoices NOTIFY viewChanged)
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY viewChanged)
    Q_PROPERTY(QVariantList languageEntries READ languageEntries NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap transport READ transport NOTIFY viewChanged)
    Q_PROPERTY(QString unnamedSpeakersNotice READ unnamedSpeakersNotice NOTIFY viewChanged)
    Q_PROPERTY(double requestedTranscriptSeconds READ requestedTranscriptSecondsValue NOTIFY viewChanged)
    Q_PROPERTY(bool showsSpeakerReview READ showsSpeakerReview WRITE setShowsSpeakerReview NOTIFY viewChanged)
    Q_PROPERTY(bool canEditSpeakers READ canEditSpeakers NOTIFY viewChanged)
    Q_PROPERTY(SpeakerReviewSheetModel* speakerReview READ speakerReview NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap correctionSheet READ correctionSheetMap NOTIFY viewChanged)
    Q_PROPERTY(ObjectCommandsModel* actionsMenu READ actionsMenu CONSTANT)
    Q_PROPERTY(MeetingDetailModel* model READ model CONSTANT)
    Q_PROPERTY(MeetingAudioPlayer* audioPlayer READ audioPlayer CONSTANT)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY undoManagerChanged)
    // The find bar and the Find menu act on the document's own find model through this.
    Q_PROPERTY(FindBarModel* findBar READ findBar CONSTANT)
    Q_PROPERTY(bool showsFindBar READ showsFindBar NOTIFY viewChanged)
    // Renames and corrections from the transcript tab, for the meeting shown now.
    Q_PROPERTY(TranscriptEditActions* editActions READ editActions NOTIFY editActionsChanged)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY viewChanged)
    Q_PROPERTY(QVariantList transcriptWarnings READ transcriptWarnings NOTIFY viewChanged)
    // The styled summary the find model searches, and its find matches as [{begin, end}] in that
    // document's positions, with the current one's index (-1 for none).
    Q_PROPERTY(QTextDocument* summaryDocument READ summaryDocument NOTIFY summaryDocumentChanged)
    Q_PROPERTY(QVariantList summaryHighlights READ summaryHighlights NOTIFY viewChanged)
    Q_PROPERTY(int summaryCurrentMatch READ summaryCurrentMatch NOTIFY viewChanged)

public:
    enum class Tab { ProtocolDoc, Transcript };  // capitalised for QML
    Q_ENUM(Tab)

    MeetingDocumentController(MeetingDetailModel& model, MeetingAudioPlayer& player, MeetingDocumentServices services,
                              MeetingDocumentHost host = {}, QObject* parent = nullptr);
    ~MeetingDocumentController() override;

    // The host hands the record again whenever it changes; the first call is the first appearance.
    void setRecord(MeetingRecord record);
    const std::optional<MeetingRecord>& record() const noexcept { return m_record; }
    void setHost(MeetingDocumentHost host);
    void setMoveTargets(std::vector<WorkspaceRecord> targets);

    // View state.
    std::optional<MeetingDetailTab> pickedTab() const noexcept { return m_pickedTab; }
    MeetingDetailTab shownTab() const;
    const std::optional<TranscriptTurnTextSelection>& transcriptSelection() const noexcept { return m_selection; }
    const std::optional<TranscriptCorrectionSheetState>& correctionSheet() const noexcept { return m_sheet; }
    const std::optional<std::string>& correctionError() const noexcept { return m_correctionError; }
    bool isApplyingCorrection() const noexcept { return m_isApplyingCorrection; }
    bool isDownloading() const noexcept { return m_isDownloading; }
    std::optional<double> requestedTranscriptSeconds() const noexcept { return m_requestedSeconds; }
    const std::vector<ProtocolTemplate>& protocolTemplates() const noexcept { return m_templates; }
    std::optional<std::int64_t> unnamedSpeakerCount() const noexcept { return m_unnamedCount; }
    MeetingDocumentFindModel& findModel() noexcept { return m_find; }
    const std::optional<FindDocumentSnapshot>& findSnapshot() const noexcept { return m_snapshot; }
    bool isLoaded() const;

    // Commands of the actions menu, built from the record and the state now.
    MeetingCommandActions commandActions();
    bool supportsCorrection() const;
    std::string correctionActionHelp() const;
    // The last answer of the resolver for the meeting shown; unavailable while none came yet.
    ResolvedAudio resolvedAudio() const;
    bool isResolvingAudio() const noexcept { return m_isResolving; }
    PlaybackTransportPresentation transportPresentation() const;
    // The placeholder of the shown tab, and whether its button shows.
    std::optional<MeetingDocumentPlaceholder> shownPlaceholder() const;
    bool placeholderOffersButton() const;
    std::optional<SummaryPlatePresentation> summaryPlate() const;

    // Actions.
    Q_INVOKABLE void pickTab(int tab);
    void pick(MeetingDetailTab tab);
    void selectTranscriptText(std::optional<TranscriptTurnTextSelection> selection);
    void beginCorrection(const TranscriptTurnTextSelection& selection);
    Q_INVOKABLE void cancelCorrection();
    QCoro::Task<void> applyCorrection(TranscriptCorrectionCommand command);
    QCoro::Task<MeetingTranscriptService::Result<std::string>> renameSpeaker(std::string from, std::string to,
                                                                            QPointer<UndoManager> undoManager);
    Q_INVOKABLE void followSummaryLink(const QUrl& url);
    void followSummaryLink(std::string_view url);
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void runPlaceholderAction();
    void runStage(MeetingStage stage);
    Q_INVOKABLE void commitTitle();
    Q_INVOKABLE void cancelTitleEdit();
    Q_INVOKABLE void setTitleFocused(bool focused);
    Q_INVOKABLE void renameWithAI();
    Q_INVOKABLE void pickTemplate(const QString& templateID);
    Q_INVOKABLE void pickLanguage(const QString& language);
    Q_INVOKABLE void updateSummary();
    Q_INVOKABLE void openSettings(const QString& anchor);
    Q_INVOKABLE void dismissPostSaveWarning(int warning);
    Q_INVOKABLE void retryProfileUpdate();
    // The host's request bindings: true when this document took the request (the host clears it).
    Q_INVOKABLE bool takeTitleFocusRequest(const QString& slug);
    Q_INVOKABLE bool takeSpeakerReviewRequest(const QString& slug);
    // The search hand-over changed.
    Q_INVOKABLE void pendingSearchChanged();
    Q_INVOKABLE void setLocale(const QString& locale);
    // The transcript tab's selection ({turnIndex, text, begin, end}), or null for none.
    Q_INVOKABLE void selectTranscript(const QVariant& selection);
    // The transcript tab's Review Speakers: runs the speakers stage.
    Q_INVOKABLE void reviewSpeakers();

    // For QML.
    QString slug() const;
    QString title() const;
    QString subtitle() const;
    QString draftTitle() const { return QString::fromStdString(m_title.draft()); }
    void setDraftTitle(const QString& text);
    int titleFocusGeneration() const noexcept { return m_titleFocusGeneration; }
    int shownTabValue() const { return int(shownTab()); }
    QString body() const;
    QVariantMap placeholder() const;
    QVariantMap plate() const;
    QString failureMessage() const;
    bool showsStrip() const;
    QString statusLabel() const;
    QVariantList stageSegments() const;
    QVariantList stepRows() const;
    bool isStripExpanded() const noexcept { return m_isStripExpanded; }
    void setStripExpanded(bool expanded);
    QString captureNoticeTop() const;
    QString captureNoticeBottom() const;
    QVariantList postSaveWarnings() const;
    bool showsProfileRepairWarning() const;
    bool showsMissingVoiceSampleNote() const;
    bool hasTemplates() const { return !m_templates.empty(); }
    QString templateLabel() const;
    QVariantList templateChoices() const;
    QString currentLanguage() const;
    QVariantList languageEntries() const;
    QVariantMap transport() const;
    QString unnamedSpeakersNotice() const;
    double requestedTranscriptSecondsValue() const { return m_requestedSeconds.value_or(-1); }
    bool showsSpeakerReview() const noexcept { return m_showsSpeakerReview; }
    void setShowsSpeakerReview(bool shows);
    bool canEditSpeakers() const;
    // The open speaker review sheet; null while none is shown.
    SpeakerReviewSheetModel* speakerReview() const { return m_reviewSheet.get(); }
    QVariantMap correctionSheetMap() const;
    ObjectCommandsModel* actionsMenu() const noexcept { return m_actionsMenu.get(); }
    MeetingDetailModel* model() const { return m_model.data(); }
    MeetingAudioPlayer* audioPlayer() const { return m_player.data(); }
    UndoManager* undoManager() const { return m_undoManager.data(); }
    void setUndoManager(UndoManager* undoManager);
    FindBarModel* findBar() const noexcept { return m_findBar.get(); }
    bool showsFindBar() const;
    TranscriptEditActions* editActions() const noexcept { return m_editActions.get(); }
    bool canSeek() const { return std::holds_alternative<resolvedaudio::Playable>(resolvedAudio()); }
    QVariantList transcriptWarnings() const;
    QTextDocument* summaryDocument() const;
    QVariantList summaryHighlights() const;
    int summaryCurrentMatch() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void viewChanged();
    void titleDraftChanged();
    void titleFocusGenerationChanged();
    void undoManagerChanged();
    void editActionsChanged();
    void summaryDocumentChanged();
    // The correction sheet opened for this selection ({turnIndex, text, begin, end}).
    void correctionRequested(const QVariant& selection);

private:
    // Opens or closes the stored meeting's review sheet, without asking after a waiting job.
    void presentSpeakerReview(bool shows);
    void resetForNewMeeting();
    void startLoad();
    void startTemplates();
    void startUnnamedCount();
    void contentChanged();
    void updateFindScope();
    void syncSummaryDocument();
    void showSummaryText();
    void configureFindCorrection();
    void consumePendingSearchDestination();
    void afterStateChange();
    void publish();
    // Reads the Recording submenu again when the record or a transfer changed.
    void refreshRecordingMenu(bool force);
    void showToast(const QString& message, const QString& undoActionName, UndoManager* undoManager);
    std::vector<MeetingDetailContent::Turn> loadedTurns() const;
    const MeetingDetailContent* loadedContent() const;
    std::string defaultSummaryLanguage() const;
    SummaryPlatePresentation::Regeneration regeneration() const;
    void focusTitle();
    void renameTo(const std::string& title);

    static QCoro::Task<void> loadTask(QPointer<MeetingDocumentController> self, std::uint64_t generation,
                                      MeetingRecord record);
    static QCoro::Task<void> templatesTask(QPointer<MeetingDocumentController> self, std::uint64_t generation,
                                           WorkspaceID workspace);
    static QCoro::Task<void> unnamedCountTask(QPointer<MeetingDocumentController> self, std::uint64_t generation,
                                              std::string slug);
    static QCoro::Task<void> refreshTask(QPointer<MeetingDocumentController> self, MeetingRecord record);
    static QCoro::Task<void> downloadTask(QPointer<MeetingDocumentController> self, std::string slug);
    static QCoro::Task<void> resolveTask(QPointer<MeetingDocumentController> self, std::uint64_t generation,
                                         MeetingRecord record);
    void startResolve();
    void playResolved();

    QPointer<MeetingDetailModel> m_model;
    QPointer<MeetingAudioPlayer> m_player;
    MeetingDocumentServices m_services;
    MeetingDocumentHost m_host;
    QPointer<UndoManager> m_undoManager;

    std::optional<MeetingRecord> m_record;
    // The keys of the three keyed tasks and the generation each run carries.
    std::optional<DocumentLoadKey> m_loadKey;
    std::optional<UnnamedSpeakersKey> m_unnamedKey;
    std::optional<std::string> m_templatesKey;
    std::uint64_t m_loadGeneration = 0;
    std::uint64_t m_unnamedGeneration = 0;
    std::uint64_t m_templatesGeneration = 0;

    std::optional<MeetingDetailTab> m_pickedTab;
    std::optional<MeetingDetailTab> m_lastShownTab;
    std::optional<TranscriptTurnTextSelection> m_selection;
    std::optional<TranscriptCorrectionSheetState> m_sheet;
    std::optional<std::string> m_correctionError;
    bool m_isApplyingCorrection = false;
    bool m_showsSpeakerReview = false;
    // Deleted once control is back in the event loop: the sheet may close itself from its own call.
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    std::unique_ptr<SpeakerReviewSheetModel, DeleteLater> m_reviewSheet;
    bool m_isStripExpanded = false;
    bool m_isDownloading = false;
    // Where the audio is, asked again whenever the meeting or its audio changes and before
    // playback starts; an answer of an older generation is dropped.
    std::optional<ResolvedAudio> m_resolved;
    std::optional<std::tuple<std::string, MeetingAudioLocation, std::optional<std::filesystem::path>>> m_resolveKey;
    std::uint64_t m_resolveGeneration = 0;
    bool m_isResolving = false;
    // What the user asked of the player while the answer was pending: toggle, or seek to a time.
    enum class PendingPlayback { none, toggle, seek };
    PendingPlayback m_pendingPlayback = PendingPlayback::none;
    double m_pendingSeconds = 0;
    std::optional<double> m_requestedSeconds;
    std::vector<ProtocolTemplate> m_templates;
    std::optional<std::int64_t> m_unnamedCount;
    TitleHeaderDraft m_title;
    int m_titleFocusGeneration = 0;

    MeetingDocumentFindModel m_find;
    std::optional<FindDocumentSnapshot> m_snapshot;
    std::optional<bool> m_findCorrectionAvailable;
    std::unique_ptr<ObjectCommandsModel> m_actionsMenu;
    std::optional<MeetingRecordingMenu> m_recordingMenu;
    std::optional<MeetingRecord> m_recordingMenuRecord;  // what the menu was read for
    std::uint64_t m_recordingMenuGeneration = 0;
    std::unique_ptr<FindBarModel> m_findBar;
    std::unique_ptr<TranscriptEditActions, DeleteLater> m_editActions;
    // The find model's styled summary as a text document, kept for the last few Markdown texts
    // shown and made again when the palette changes. A view may still hold a document that
    // leaves the cache, so it is deleted once control is back in the event loop.
    struct SummaryTextDeleter {
        void operator()(SummaryTextDocument* text) const;
    };
    using SummaryText = std::unique_ptr<SummaryTextDocument, SummaryTextDeleter>;
    std::optional<std::string> m_summaryMarkdown;
    RecentCache<std::string, SummaryText> m_summaryTexts {8};
    SummaryTextDocument* m_summaryText = nullptr;  // owned by m_summaryTexts
    std::uint64_t m_publishedRevision = 0;
};
