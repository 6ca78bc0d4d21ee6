#pragma once

#include "MainWindow/Home/UI/HomeSectionModel.h"

#include <memory>

class ParakeetEngine;
class PermissionsController;
class PipelineController;
class WatchingController;

// The live sources Home follows besides the stores in its services.
struct HomeSectionSources {
    PipelineController* pipeline = nullptr;  // its queue, also after a restart replaces it
    WatchingController* watching = nullptr;
    PermissionsController* permissions = nullptr;
    ParakeetEngine* engine = nullptr;
};

// Builds Home over the given services, fills the readers the sources answer and redraws Home
// when any of them changes.
std::unique_ptr<HomeSectionModel> makeHomeSection(HomeSectionServices services, const HomeSectionSources& sources);
