#include "LiveCaptions/LiveCaptionsComposition.h"

#include "LiveCaptions/PinnedCaptionVAD.h"
#include "Settings/Store/AppSettings.h"

LiveCaptions makeLiveCaptions(const LiveCaptionsWiring& wiring)
{
    AppSettings* settings = &wiring.settings;
    LiveCaptions parts;
    parts.state = std::make_unique<LiveCaptionsState>("Me", "Remote");
    LiveTranscriptionCoordinator::Switches switches;
    switches.liveEnabled = wiring.liveEnabled;
    switches.engineSupportsLive = [] { return true; };
    switches.engineLanguage = [settings]() -> std::optional<std::string> {
        const QString language = settings->parakeetLanguage();
        if (language.isEmpty()) return std::nullopt;
        return language.toStdString();
    };
    switches.verboseDiagnostics = [] { return true; };

    LiveTranscriptionCoordinator::MatcherServices matching;
    matching.speakerMatcher = wiring.activeSpeakerMatcher;
    matching.runtime = wiring.runtime;
    matching.readCachedFrameCount = [settings]() -> std::optional<std::int64_t> {
        const auto value = settings->defaults().integer(LiveSpeakerMatcher::frameCountKey());
        if (!value || *value <= 0) return std::nullopt;
        return value;
    };
    matching.writeCachedFrameCount = [settings](std::int64_t count) {
        (void)settings->storeValue(LiveSpeakerMatcher::frameCountKey(), count);  // a failed write is announced by the settings
    };
    matching.makeVAD = [runtime = wiring.runtime]() -> std::shared_ptr<BrookVAD> {
        return std::make_shared<PinnedCaptionVAD>(0.5F, runtime);
    };
    parts.coordinator = std::make_unique<LiveTranscriptionCoordinator>(
        *parts.state, std::move(switches), LiveTranscriptionCoordinator::defaultControllerFactory(std::move(matching)),
        wiring.warmupQueue);
    QObject::connect(settings, &AppSettings::parakeetLanguageChanged, parts.coordinator.get(),
                     &LiveTranscriptionCoordinator::settingsChanged);
    return parts;
}
