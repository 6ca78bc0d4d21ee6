#include "Meetings/Presentation/CaptureEvidencePresentation.h"

#include <gtest/gtest.h>

namespace {

using Source = CaptureEvidence::Source;
using Kind = CaptureEvidence::FailureKind;
using Set = CaptureEvidence::SourceSet;

CaptureEvidence evidence(Set expected, Set retained, std::optional<Set> mix,
                         std::vector<std::pair<Source, Kind>> failures = {})
{
    CaptureEvidence e;
    e.expected = std::move(expected);
    e.retained = std::move(retained);
    e.mixSources = std::move(mix);
    for (const auto& [source, kind] : failures) {
        e.failures.push_back({source, kind, std::nullopt, std::nullopt});
    }
    return e;
}

const Set both {Source::app, Source::mic};
const Set app {Source::app};
const Set mic {Source::mic};

TEST(CaptureEvidencePresentation, OneSentencePerRuleInOrder)
{
    const std::string unsaved =
        "The recording could not be saved. Check available storage and recording permissions before the next call.";
    const std::string storage = "Check available storage and export diagnostics if it happens again.";
    struct Case {
        const char* name;
        std::optional<CaptureEvidence> evidence;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"no record", std::nullopt, std::nullopt},
        {"complete", evidence(both, both, both), std::nullopt},
        {"complete without a known mix", evidence(both, both, std::nullopt), std::nullopt},
        {"unknown mix, a track missing", evidence(both, app, std::nullopt, {{Source::mic, Kind::start}}),
         "A separate audio track is unavailable. The saved mix may contain more audio; play it to check."},
        {"full mix, a capture failure, tracks kept", evidence(both, both, both, {{Source::app, Kind::invalidAudio}}),
         "App and microphone audio are in the recording, but some app audio may be missing."},
        {"full mix, a capture failure, tracks lost", evidence(both, {}, both, {{Source::mic, Kind::interrupted}}),
         "App and microphone audio are in the recording, but some microphone audio may be missing. Separate speaker "
         "samples may also be limited."},
        {"full mix, tracks lost, no failure", evidence(both, {}, both),
         "App and microphone audio are in the recording, but separate tracks are unavailable. Speaker samples may be "
         "limited."},
        {"full mix, only a storage failure of a lost track", evidence(both, {}, both, {{Source::mic, Kind::ingest}}),
         "App and microphone audio are in the recording, but separate tracks are unavailable. Speaker samples may be "
         "limited."},
        {"nothing kept", evidence(both, {}, Set {}), unsaved},
        {"app missing, its start failed", evidence(both, mic, mic, {{Source::app, Kind::start}}),
         "Only microphone audio was saved. Other participants may be missing from the recording and transcript. Check "
         "System Audio Recording permission in Settings."},
        {"app missing otherwise", evidence(both, mic, mic, {{Source::app, Kind::write}}),
         "Only microphone audio was saved. Other participants may be missing from the recording and transcript. "
             + storage},
        {"mic missing, its start failed", evidence(both, app, app, {{Source::mic, Kind::start}}),
         "Only app audio was saved. Your voice may be missing from the recording and transcript. Check Microphone "
         "permission in Settings."},
        {"mic missing otherwise", evidence(both, app, app),
         "Only app audio was saved. Your voice may be missing from the recording and transcript. " + storage},
        {"app-only recording lost in storage", evidence(app, {}, app, {{Source::app, Kind::ingest}}),
         "Some app audio may be missing. Play the audio that remains, check available storage, and export diagnostics "
         "if it happens again."},
        {"storage failure of a kept track does not count", evidence(app, app, app, {{Source::app, Kind::ingest}}),
         std::nullopt},
        {"mic start failure, mix unknown", evidence(both, both, std::nullopt, {{Source::mic, Kind::start}}),
         "Microphone audio could not start. Play the audio that remains and check its permission in Settings."},
        {"app start failure, mix unknown", evidence(both, both, std::nullopt, {{Source::app, Kind::start}}),
         "System Audio Recording audio could not start. Play the audio that remains and check its permission in "
         "Settings."},
        {"app trouble, mix unknown", evidence(both, both, std::nullopt, {{Source::app, Kind::invalidAudio}}),
         "Some app audio may be missing. Other participants may be missing from part of the transcript."},
        {"mic trouble, mix unknown", evidence(both, both, std::nullopt, {{Source::mic, Kind::interrupted}}),
         "Some microphone audio may be missing. Your voice may be missing from part of the transcript."},
        {"app kept only in the mix, no failure", evidence(app, {}, app), "Part of this recording may be missing."},
        {"nothing expected, nothing to say but a failure", evidence({}, {}, mic, {{Source::mic, Kind::invalidAudio}}),
         "Some microphone audio may be missing. Your voice may be missing from part of the transcript."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureEvidencePresentation::message(c.evidence), c.message);
    }
}

}  // namespace
