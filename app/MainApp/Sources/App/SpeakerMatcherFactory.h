#pragma once

#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <memory>

class AppSettings;
class MeetingsDatabase;

// The matcher of a workspace as the settings allow it: over the workspace's saved voices while
// speaker recognition is switched on and its description (version 4 or later) acknowledged,
// else over a store that keeps nothing. The settings are read each time a matcher is made.
namespace AppSpeakerMatcherFactory {

SpeakerMatcherFactory make(const AppSettings& settings, std::shared_ptr<MeetingsDatabase> database,
                           VoicePseudonymizer pseudonyms);
// Always over the given database's workspace store (the throwaway in-memory one).
SpeakerMatcherMaker maker(VoicePseudonymizer pseudonyms);

}  // namespace AppSpeakerMatcherFactory
