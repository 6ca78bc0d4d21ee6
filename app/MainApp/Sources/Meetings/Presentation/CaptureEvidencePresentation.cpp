#include "Meetings/Presentation/CaptureEvidencePresentation.h"

#include <algorithm>
#include <iterator>

namespace CaptureEvidencePresentation {

namespace {

using Source = CaptureEvidence::Source;
using Kind = CaptureEvidence::FailureKind;
using Failure = CaptureEvidence::Failure;

bool any(const std::vector<Failure>& failures, auto predicate)
{
    return std::ranges::any_of(failures, predicate);
}

}  // namespace

std::optional<std::string> message(const std::optional<CaptureEvidence>& evidence)
{
    if (!evidence) {
        return std::nullopt;
    }
    const CaptureEvidence& e = *evidence;
    CaptureEvidence::SourceSet present = e.retained;
    if (e.mixSources) {
        present.insert(e.mixSources->begin(), e.mixSources->end());
    }
    CaptureEvidence::SourceSet missing;
    std::ranges::set_difference(e.expected, present, std::inserter(missing, missing.end()));
    const std::vector<Failure> failures = e.unresolvedFailures();
    const bool notAllRetained = !std::ranges::includes(e.retained, e.expected);
    const std::string sourceWord =
        any(failures, [](const Failure& f) { return f.source == Source::app; }) ? "app" : "microphone";
    const bool fullMix = e.mixSources == CaptureEvidence::SourceSet {Source::app, Source::mic};
    const auto hasSourceKind = [&](Source source, Kind kind) {
        return any(failures, [&](const Failure& f) { return f.source == source && f.kind == kind; });
    };

    // Complete means kept as separate tracks: a mix alone still leaves speaker samples short.
    if (!notAllRetained && failures.empty()) {
        return std::nullopt;
    }
    if (!e.mixSources && !missing.empty()) {
        return "A separate audio track is unavailable. The saved mix may contain more audio; play it to check.";
    }
    if (missing.empty() && fullMix
        && any(failures, [](const Failure& f) { return !CaptureEvidence::isStorageFailure(f.kind); })) {
        return "App and microphone audio are in the recording, but some " + sourceWord + " audio may be missing."
            + (notAllRetained ? " Separate speaker samples may also be limited." : "");
    }
    if (missing.empty() && fullMix && notAllRetained) {
        return "App and microphone audio are in the recording, but separate tracks are unavailable. Speaker samples "
               "may be limited.";
    }
    if (!e.expected.empty() && missing == e.expected) {
        return "The recording could not be saved. Check available storage and recording permissions before the next "
               "call.";
    }
    const std::string checkStorage = "Check available storage and export diagnostics if it happens again.";
    if (missing.contains(Source::app) && present.contains(Source::mic)) {
        return "Only microphone audio was saved. Other participants may be missing from the recording and transcript. "
            + (hasSourceKind(Source::app, Kind::start) ? std::string("Check System Audio Recording permission in Settings.")
                                                       : checkStorage);
    }
    if (missing.contains(Source::mic) && present.contains(Source::app)) {
        return "Only app audio was saved. Your voice may be missing from the recording and transcript. "
            + (hasSourceKind(Source::mic, Kind::start) ? std::string("Check Microphone permission in Settings.")
                                                       : checkStorage);
    }
    if (any(failures, [](const Failure& f) {
            return f.kind == Kind::write || f.kind == Kind::conversion || f.kind == Kind::pathLost
                || f.kind == Kind::unreadable || f.kind == Kind::ingest;
        })) {
        return "Some " + sourceWord
            + " audio may be missing. Play the audio that remains, check available storage, and export diagnostics if "
              "it happens again.";
    }
    if (any(failures, [](const Failure& f) { return f.kind == Kind::start; })) {
        const bool mic = any(failures, [](const Failure& f) { return f.source == Source::mic; });
        return std::string(mic ? "Microphone" : "System Audio Recording")
            + " audio could not start. Play the audio that remains and check its permission in Settings.";
    }
    if (any(failures, [](const Failure& f) { return f.source == Source::app; })) {
        return "Some app audio may be missing. Other participants may be missing from part of the transcript.";
    }
    if (any(failures, [](const Failure& f) { return f.source == Source::mic; })) {
        return "Some microphone audio may be missing. Your voice may be missing from part of the transcript.";
    }
    return "Part of this recording may be missing.";
}

}  // namespace CaptureEvidencePresentation
