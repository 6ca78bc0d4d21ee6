#include "Offload/Destinations/DestinationsComposition.h"

#include "Meetings/Database/MeetingsDatabase.h"

std::unique_ptr<DestinationsModel> makeDestinationsModel(const DestinationsWiring& wiring)
{
    DestinationsModelHooks hooks;
    hooks.meetingsDidChange = wiring.meetingsDidChange;
    return std::make_unique<DestinationsModel>(OffloadDestinationStore(wiring.meetings), wiring.settings,
                                               [] {}, std::move(hooks));
}
