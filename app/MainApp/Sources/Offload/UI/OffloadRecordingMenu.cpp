#include "Offload/UI/OffloadRecordingMenu.h"

#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/OffloadCoordinator.h"
#include "Settings/Store/SettingsNavigator.h"

OffloadRecordingMenu::OffloadRecordingMenu(OffloadCoordinator& coordinator, std::function<void()> setUpDestination,
                                           QObject* parent)
    : MeetingRecordingMenuSource(parent), m_coordinator(&coordinator), m_setUpDestination(std::move(setUpDestination))
{
    connect(&coordinator, &OffloadCoordinator::activityChanged, this, &MeetingRecordingMenuSource::changed);
}

QCoro::Task<MeetingRecordingMenu> OffloadRecordingMenu::menu(MeetingRecord record)
{
    QPointer<OffloadCoordinator> coordinator = m_coordinator;
    if (!coordinator) co_return MeetingRecordingMenu {};
    auto reading = coordinator->recordingMenu(record);
    const OffloadCoordinator::RecordingMenu facts = co_await std::move(reading);
    if (!coordinator) co_return MeetingRecordingMenu {};
    MeetingRecordingMenu menu;
    menu.transferRunning = coordinator->activity(record.slug).has_value();
    menu.canMove = facts.canMove;
    menu.destinationName = facts.destinationName;
    menu.needsDestinationSetup = facts.needsDestination;
    menu.canDownload = facts.canDownload;
    menu.canExportAudio = facts.canExport;
    menu.cancel = [coordinator, record] {
        if (coordinator) coordinator->cancel(record);
    };
    menu.moveNow = [coordinator, record] {
        if (coordinator) coordinator->moveNow({record});
    };
    menu.setUpDestination = m_setUpDestination;
    menu.download = [coordinator, record] {
        if (coordinator) coordinator->download(record);
    };
    menu.downloadThenExport = [coordinator, record] {
        if (coordinator) coordinator->exportRecording(record);
    };
    co_return menu;
}

std::unique_ptr<OffloadRecordingMenu> makeOffloadRecordingMenu(OffloadCoordinator& coordinator,
                                                               DestinationsModel& destinations,
                                                               SettingsNavigator& navigator)
{
    QPointer<SettingsNavigator> settings(&navigator);
    QPointer<DestinationsModel> model(&destinations);
    QObject::connect(&navigator, &SettingsNavigator::pendingChanged, &destinations, [settings, model] {
        const auto& pending = settings ? settings->pending() : std::nullopt;
        if (model && pending && pending->destination.anchor == SettingsAnchor::recordingsDestination) {
            model->setShowsManagement(true);
        }
    });
    return std::make_unique<OffloadRecordingMenu>(coordinator, [settings] {
        if (settings) settings->open(SettingsDestination {SettingsTab::storage, SettingsAnchor::recordingsDestination});
    });
}
