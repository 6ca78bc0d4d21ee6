#pragma once

#include "Meetings/UI/MeetingDocumentController.h"
#include "Search/SearchPaletteModel.h"
#include "Support/AppPaths.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppSettings;
class MeetingMoveService;
class MeetingSearchNavigator;
class MeetingSpeakerRepairService;
class MeetingTranscriptService;
class MeetingsDatabase;
class MeetingsSectionModel;
class MeetingsStore;
class NotificationBus;
class OffloadRecordingMenu;
class PeopleLibraryModel;
class PeopleSectionModel;
class PersonExportService;
class PipelineController;
class RecognitionStatsLog;
class RecordingStore;
class SettingsNavigator;
class SpeakerErasureService;
class ToastCenter;
class VaultKeyProvider;
class VoicePseudonymizer;
class WorkspacesStore;
struct MeetingStageRunner;
struct OffloadServices;

// Where exports go: the folder the person chose, else Documents, else the store folder.
std::filesystem::path exportFolder(const AppSettings& settings, const AppPaths& paths);
// Writes a meeting's mix recording into the folder; the written file or the user's sentence.
// Blocks on the disk: call it off the GUI thread.
std::expected<std::filesystem::path, std::string> exportMeetingAudio(MeetingsDatabase& db, const RecordingStore& store,
                                                                   const std::string& slug,
                                                                   const std::filesystem::path& folder);

struct MeetingDocumentWiring {
    AppSettings& settings;
    const AppPaths& paths;
    std::shared_ptr<MeetingsDatabase> database;
    MeetingTranscriptService& transcriptService;
    NotificationBus& notifications;
    const MeetingStageRunner& stageRunner;
    std::shared_ptr<MeetingSpeakerRepairService> speakerRepair;
    const RecordingStore& recordingStore;
    OffloadServices* offload;  // none in a degraded start
    OffloadRecordingMenu* offloadRecordingMenu;
    MeetingSearchNavigator& searchNavigator;
};

// What a meeting document works through, in the main window or in a window of its own.
MeetingDocumentServices meetingDocumentServices(const MeetingDocumentWiring& wiring);

struct MeetingsSectionWiring {
    MeetingDocumentWiring document;
    MeetingsStore& meetings;
    WorkspacesStore& workspaces;
    std::shared_ptr<const VaultKeyProvider> keys;
    MeetingMoveService& moves;
    ToastCenter& toasts;
    std::function<void(const std::vector<std::filesystem::path>&)> reveal;
};

// The main window's Meetings section, following the active workspace and search hand-overs.
std::unique_ptr<MeetingsSectionModel> makeMeetingsSection(MeetingsSectionWiring wiring);

struct PeopleSectionWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> database;
    const VoicePseudonymizer& pseudonyms;
    SpeakerErasureService& erasure;
    std::shared_ptr<RecognitionStatsLog> recognitionStatsLog;
    PersonExportService& personExport;
    ToastCenter& toasts;
    PipelineController& pipeline;
    // Made after the section, which hands it exports and selections once it exists.
    std::function<PeopleLibraryModel*()> peopleLibrary;
};

// The main window's People section, following the settings and the processing queue.
std::unique_ptr<PeopleSectionModel> makePeopleSection(PeopleSectionWiring wiring);

struct PeopleLibraryWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> database;
    PeopleSectionModel& peopleSection;
    SettingsNavigator& settingsNavigator;
    PersonExportService& personExport;
    ToastCenter& toasts;
};

std::unique_ptr<PeopleLibraryModel> makePeopleLibrary(const PeopleLibraryWiring& wiring);

struct SearchPaletteWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetingsDB;
    WorkspacesStore& workspaces;
    NotificationBus& notifications;
    MeetingSearchNavigator& navigator;
    // Bring forward the window an opened hit shows in.
    std::function<void()> focusMain;
    std::function<void(const QString& slug)> focusMeeting;
};

// What the search palette searches and where an opened hit goes.
SearchPaletteModel::Dependencies searchPaletteDependencies(const SearchPaletteWiring& wiring);
