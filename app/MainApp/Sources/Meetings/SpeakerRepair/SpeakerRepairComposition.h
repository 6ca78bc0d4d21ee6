#pragma once

#include "Meetings/SpeakerRepair/MeetingSpeakerRepairService.h"

#include <memory>

class AppSettings;
class BrookDiarizerFactory;
class EngineController;

// The one speaker repair service of the process: settings read at each use, the batch engine for
// older meetings, a fresh offline diarizer per run, the workspace's saved voices.
std::shared_ptr<MeetingSpeakerRepairService> makeSpeakerRepairService(
    const AppSettings& settings, std::shared_ptr<MeetingsDatabase> meetingsDB, EngineController& engines,
    const BrookDiarizerFactory& diarizers, std::shared_ptr<const VaultKeyProvider> keyProvider,
    SpeakerMatcherFactory speakerMatchers, NotificationBus& notifications,
    std::shared_ptr<SpeakerRepairPlayback> playback = nullptr);
