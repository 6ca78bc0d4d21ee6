#include "App/SectionsComposition.h"

#include "App/SpeakerMatcherFactory.h"
#include "MainWindow/Library/UI/PeopleLibraryModel.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingExporter.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "Meetings/Operations/Workspaces.h"
#include "Meetings/People/PersonExportService.h"
#include "Meetings/People/SpeakerErasureService.h"
#include "Meetings/SpeakerRepair/MeetingSpeakerRepairService.h"
#include "Meetings/UI/MeetingsSectionModel.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/UI/PeopleSectionModel.h"
#include "Naming/UI/SpeakerSnippetFiles.h"
#include "Naming/Voices/VoicePseudonymizer.h"
#include "Offload/Engine/OffloadComposition.h"
#include "Offload/UI/OffloadRecordingMenu.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Search/MeetingSearchNavigator.h"
#include "Search/MeetingsDatabaseSearching.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastCenter.h"

#include <QDir>
#include <QPointer>

std::filesystem::path exportFolder(const AppSettings& settings, const AppPaths& paths)
{
    if (auto custom = settings.customExportDir()) {
        return *custom;
    }
    return paths.documentsExportDir.empty() ? settings.storeDir() : paths.documentsExportDir;
}

std::expected<std::filesystem::path, std::string> exportMeetingAudio(MeetingsDatabase& db, const RecordingStore& store,
                                                                   const std::string& slug,
                                                                   const std::filesystem::path& folder)
{
    auto written = MeetingExporter::exportAudio(slug, db, store, folder);
    if (!written) {
        return std::unexpected(written.error().userMessage());
    }
    return *written;
}

MeetingDocumentServices meetingDocumentServices(const MeetingDocumentWiring& wiring)
{
    AppSettings& settings = wiring.settings;
    MeetingDocumentServices document;
    document.db = wiring.database;
    document.transcriptService = &wiring.transcriptService;
    document.notifications = &wiring.notifications;
    document.storeDir = settings.storeDir();
    document.stageRunner = wiring.stageRunner;
    document.speakerRepair = wiring.speakerRepair;
    document.reviewPlayback.audioStore = &wiring.recordingStore;
    document.reviewPlayback.scratchDir = wiring.paths.scratchDir;
    document.reviewPlayback.snippetFolder = wiring.paths.workDir / SpeakerSnippetFiles::folderName;
    if (wiring.offload) {
        wireOffloadPlayback(document, wiring.offload->playback);
        document.recordingMenu = wiring.offloadRecordingMenu;
    }
    // The matcher keeps voices exactly when recognition is in effect.
    document.profilesActive = [&settings] { return settings.speakerRecognitionInEffect(); };
    document.defaultSummaryLanguage = [&settings] { return settings.protocolLanguage().toStdString(); };
    QPointer<MeetingSearchNavigator> navigator = &wiring.searchNavigator;
    document.search.pending = [navigator]() -> std::optional<MeetingDocumentSearchHandOver::Destination> {
        if (!navigator || !navigator->pending()) {
            return std::nullopt;
        }
        const MeetingSearchDestination& destination = *navigator->pending();
        return MeetingDocumentSearchHandOver::Destination {destination.slug, destination.query, destination.target};
    };
    document.search.consume = [navigator] {
        if (navigator) {
            navigator->setPending(std::nullopt);
        }
    };
    return document;
}

std::unique_ptr<MeetingsSectionModel> makeMeetingsSection(MeetingsSectionWiring wiring)
{
    AppSettings& settings = wiring.document.settings;
    NotificationBus& notifications = wiring.document.notifications;
    MeetingSearchNavigator& searchNavigator = wiring.document.searchNavigator;
    MeetingsSectionServices services;
    services.store = &wiring.meetings;
    services.workspaces = &wiring.workspaces;
    services.exportDir = [&settings, &paths = wiring.document.paths] { return exportFolder(settings, paths); };
    services.home = QDir::homePath().toStdString();
    services.reveal = std::move(wiring.reveal);
    services.keys = wiring.keys;
    services.moveService = &wiring.moves;
    services.recognitionActive = [&settings] { return settings.speakerRecognitionInEffect(); };
    services.toasts = &wiring.toasts;
    // Without offload playback the recording is the local mix file, so nothing is brought home first.
    services.exportAudio = [db = wiring.document.database, store = &wiring.document.recordingStore](
                               std::string slug, std::filesystem::path folder)
        -> QCoro::Task<std::expected<std::filesystem::path, std::string>> {
        return awaitOnWorker([db, store, slug = std::move(slug), folder = std::move(folder)] {
            return exportMeetingAudio(*db, *store, slug, folder);
        });
    };
    services.openDetailWindow = [&notifications](const QString& slug) {
        notifications.post(AppNotificationName::showMeetingDetail, {{AppNotificationKey::meetingSlug, slug}});
    };
    services.addFromFile = [&notifications] { notifications.post(AppNotificationName::showAddMeetingInMain); };
    // No content search yet: the filter matches titles.
    services.openSearchHit = [navigator = &searchNavigator](const std::string& slug, const std::string& query,
                                                            const MeetingSearchTarget& target) {
        navigator->request(slug, query, target);
    };
    services.document = meetingDocumentServices(wiring.document);
    auto section = std::make_unique<MeetingsSectionModel>(std::move(services));
    MeetingsSectionModel* shownSection = section.get();
    QObject::connect(&searchNavigator, &MeetingSearchNavigator::pendingChanged, shownSection, [shownSection] {
        if (MeetingDocumentController* shown = shownSection->document()) {
            shown->pendingSearchChanged();
        }
    });
    QObject::connect(&settings, &AppSettings::activeWorkspaceIDChanged, shownSection,
                     [shownSection, meetings = &wiring.meetings] {
                         shownSection->workspaceDidChange();
                         meetings->refresh();
                     });
    notifications.observe(AppNotificationName::showMeetingInMain, shownSection,
                          [shownSection](const NotificationUserInfo& info) {
                              const auto slug = info.constFind(AppNotificationKey::meetingSlug);
                              if (slug != info.constEnd() && !slug->isEmpty()) {
                                  shownSection->showMeeting(*slug);
                              }
                          });
    return section;
}

std::unique_ptr<PeopleSectionModel> makePeopleSection(PeopleSectionWiring wiring)
{
    AppSettings& settings = wiring.settings;
    PipelineController& pipeline = wiring.pipeline;
    PeopleSectionModel::Services services;
    services.recognitionInForce = [&settings] { return settings.speakerRecognitionInEffect(); };
    services.activeWorkspace = [&settings] { return WorkspaceID {settings.activeWorkspaceID().toStdString()}; };
    services.makeMatcher = AppSpeakerMatcherFactory::make(settings, wiring.database, wiring.pseudonyms);
    services.erasure = SpeakerErasing::over(wiring.erasure);
    services.recognitionStatsLog = wiring.recognitionStatsLog;
    QPointer<PersonExportService> exporter = &wiring.personExport;
    services.exportPerson = [exporter](std::string name) -> QCoro::Task<std::expected<std::filesystem::path, QString>> {
        return [](QPointer<PersonExportService> exporter,
                  std::string name) -> QCoro::Task<std::expected<std::filesystem::path, QString>> {
            if (!exporter) {
                co_return std::unexpected(QString());
            }
            auto exporting = exporter->exportPerson(std::move(name));
            const auto written = co_await std::move(exporting);
            if (!written) {
                co_return std::unexpected(exporter ? exporter->lastError() : QString());
            }
            co_return *written;
        }(exporter, std::move(name));
    };
    services.home = QDir::homePath().toStdString();
    services.toasts = &wiring.toasts;
    services.namingDialogActive = [&pipeline] {
        return pipeline.queue() && !pipeline.queue()->pendingSpeakerNamingJobs().empty();
    };
    services.pipelineBusy = [&pipeline] { return pipeline.queue() && pipeline.queue()->isProcessing(); };
    services.askExport = [library = wiring.peopleLibrary](const std::string& name) {
        if (PeopleLibraryModel* shown = library()) shown->exportNamed(name);
    };
    services.selectionChanged = [library = wiring.peopleLibrary](const std::optional<std::string>& name) {
        if (PeopleLibraryModel* shown = library()) shown->selectionChanged(name);
    };
    auto section = std::make_unique<PeopleSectionModel>(std::move(services));
    auto* people = section.get();
    for (auto signal : {&AppSettings::activeWorkspaceIDChanged, &AppSettings::speakerRecognitionEnabledChanged,
                        &AppSettings::speakerRecognitionConsentChanged}) {
        QObject::connect(&settings, signal, people, [people] { people->refresh(); });
    }
    const auto followQueue = [&pipeline, people] {
        if (PipelineQueue* queue = pipeline.queue()) {
            QObject::connect(queue, &PipelineQueue::jobsChanged, people, [people] { people->queueChanged(); });
            QObject::connect(queue, &PipelineQueue::isProcessingChanged, people, [people] { people->queueChanged(); });
        }
        people->queueChanged();
    };
    followQueue();
    QObject::connect(&pipeline, &PipelineController::queueChanged, people, followQueue);
    return section;
}

std::unique_ptr<PeopleLibraryModel> makePeopleLibrary(const PeopleLibraryWiring& wiring)
{
    return std::make_unique<PeopleLibraryModel>(PeopleLibraryModel::Services {
        &wiring.settings, &wiring.peopleSection,
        [database = wiring.database](const WorkspaceID& workspace) -> std::optional<std::int64_t> {
            const auto counts = Workspaces::contentCounts(*database, workspace);
            return counts ? std::optional(counts->people) : std::nullopt;
        },
        [navigator = &wiring.settingsNavigator] {
            navigator->open(SettingsDestination {SettingsTab::diarization, SettingsAnchor::speakerRecognition});
        },
        &wiring.personExport, &wiring.toasts, QDir::homePath().toStdString()});
}

SearchPaletteModel::Dependencies searchPaletteDependencies(const SearchPaletteWiring& wiring)
{
    AppSettings& settings = wiring.settings;
    NotificationBus& notifications = wiring.notifications;
    // With the vault locked there is no database: the palette opens and finds nothing.
    const auto searching = wiring.meetingsDB ? std::make_shared<MeetingsDatabaseSearching>(wiring.meetingsDB) : nullptr;
    SearchPaletteModel::Dependencies dependencies;
    dependencies.service = searching;
    dependencies.terminology = searching;
    dependencies.workspaceProvider = [&settings] { return WorkspaceID {settings.activeWorkspaceID().toStdString()}; };
    dependencies.scopeNameProvider = [&settings, workspaces = &wiring.workspaces]() -> std::optional<std::string> {
        const auto record = workspaces->workspace(WorkspaceID {settings.activeWorkspaceID().toStdString()});
        return record ? std::optional(record->name) : std::nullopt;
    };
    dependencies.onOpen = [&notifications, navigator = &wiring.navigator, focusMain = wiring.focusMain,
                           focusMeeting = wiring.focusMeeting](const PaletteOpenRequest& request,
                                                               SearchPaletteModel::OpenMode mode) {
        if (const auto* term = std::get_if<PaletteOpenRequest::Term>(&request.target)) {
            notifications.post(AppNotificationName::showDictionaryTermInMain,
                               {{AppNotificationKey::terminologyEntryID, QString::fromStdString(term->entryID)},
                                {AppNotificationKey::searchQuery, QString::fromStdString(term->query)}});
            focusMain();
            return;
        }
        const auto& destination = std::get<MeetingSearchDestination>(request.target);
        navigator->request(destination.slug, destination.query, destination.target);
        const QString slug = QString::fromStdString(destination.slug);
        if (mode == SearchPaletteModel::OpenMode::separateWindow) {
            focusMeeting(slug);
            return;
        }
        notifications.post(AppNotificationName::showMeetingInMain, {{AppNotificationKey::meetingSlug, slug}});
        focusMain();
    };
    return dependencies;
}
