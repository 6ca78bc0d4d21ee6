#include "Meetings/SpeakerRepair/SpeakerRepairComposition.h"

#include "ASR/EngineController.h"
#include "ASR/ParakeetEngine.h"
#include "Diarization/BrookDiarizerFactory.h"
#include "Settings/Store/AppSettings.h"

std::shared_ptr<MeetingSpeakerRepairService> makeSpeakerRepairService(
    const AppSettings& settings, std::shared_ptr<MeetingsDatabase> meetingsDB, EngineController& engines,
    const BrookDiarizerFactory& diarizers, std::shared_ptr<const VaultKeyProvider> keyProvider,
    SpeakerMatcherFactory speakerMatchers, NotificationBus& notifications,
    std::shared_ptr<SpeakerRepairPlayback> playback)
{
    MeetingSpeakerRepairService::Dependencies deps;
    deps.database = meetingsDB;
    deps.outputDirProvider = [&settings] { return settings.storeDir(); };
    deps.transcriptionEngineProvider = [&engines]() -> TranscribingEngine* { return &engines.parakeetEngine(); };
    deps.diarizerFactory = [&diarizers]() -> std::shared_ptr<DiarizationProvider> {
        return diarizers.makeForSpeakerRepair();
    };
    deps.speakerMatcherFactory = std::move(speakerMatchers);
    deps.micNameProvider = [&settings] { return settings.micName().toStdString(); };
    deps.diarizeMicProvider = [&settings] { return settings.diarizeMicTrack(); };
    deps.notificationCenter = &notifications;
    deps.keyProvider = std::move(keyProvider);
    deps.playback = std::move(playback);
    return std::make_shared<MeetingSpeakerRepairService>(std::move(deps));
}
