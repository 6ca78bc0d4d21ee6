#pragma once

#include "Offload/Destinations/DestinationsModel.h"

#include <functional>
#include <memory>

class AppSettings;
class MeetingsDatabase;

struct DestinationsWiring {
    AppSettings& settings;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::function<void()> meetingsDidChange;
};

// The one destinations model of the process over the keyring and the meetings database. The
// offload engine's scan, sweep cancelling and disconnect are not wired yet: saved destinations
// are not searched and nothing is moved.
std::unique_ptr<DestinationsModel> makeDestinationsModel(const DestinationsWiring& wiring);
