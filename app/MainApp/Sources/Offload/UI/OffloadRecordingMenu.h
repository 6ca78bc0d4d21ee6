#pragma once

#include "Meetings/Detail/MeetingRecordingMenuSource.h"

#include <QPointer>

#include <functional>
#include <memory>

class DestinationsModel;
class OffloadCoordinator;
class SettingsNavigator;

// The Recording submenu of a meeting, from the offload coordinator: move it now, bring it
// back, export it (bringing it back first), cancel its transfer, or set up a destination.
class OffloadRecordingMenu : public MeetingRecordingMenuSource {
    Q_OBJECT
public:
    // `setUpDestination` opens the settings where a destination is chosen.
    OffloadRecordingMenu(OffloadCoordinator& coordinator, std::function<void()> setUpDestination,
                         QObject* parent = nullptr);

    QCoro::Task<MeetingRecordingMenu> menu(MeetingRecord record) override;

private:
    QPointer<OffloadCoordinator> m_coordinator;
    std::function<void()> m_setUpDestination;
};

// The menus' source, whose Set Up Destination opens Settings at the destination setting; and
// Settings opened there, by any route, presents the destinations sheet.
std::unique_ptr<OffloadRecordingMenu> makeOffloadRecordingMenu(OffloadCoordinator& coordinator,
                                                               DestinationsModel& destinations,
                                                               SettingsNavigator& navigator);
