#pragma once

// How the application puts live captions together: the one captions state ("Me", "Remote") and
// the coordinator over the settings' recognition language, the warm-up queue, the pinned models
// and the active workspace's saved voices.

#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptions/LiveTranscriptionCoordinator.h"

#include <functional>
#include <memory>

class AppSettings;

struct LiveCaptionsWiring {
    AppSettings& settings;
    ModelWarmupQueue& warmupQueue;
    std::shared_ptr<PinnedModelRuntime> runtime;
    std::function<std::shared_ptr<SpeakerMatcher>()> activeSpeakerMatcher;
    std::function<bool()> liveEnabled;  // the live-captions switch
};

struct LiveCaptions {
    std::unique_ptr<LiveCaptionsState> state;
    std::unique_ptr<LiveTranscriptionCoordinator> coordinator;
};

// The references in `wiring` must outlive the result.
LiveCaptions makeLiveCaptions(const LiveCaptionsWiring& wiring);

// The panel's saved origin, a dictionary of "x" and "y" in the settings.
inline constexpr const char* liveCaptionsPanelOriginKey = "liveCaptionsPanelOrigin";
