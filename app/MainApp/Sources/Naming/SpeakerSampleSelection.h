#pragma once

#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <string>
#include <vector>

// Up to three short stretches of one speaker's own speech, clear of every other speaker of the
// same track, to play or keep as samples.
namespace SpeakerSampleSelection {

inline constexpr double minimumDuration = 1.5;  // seconds
inline constexpr double purityWindow = 0.2;     // guard around every other speaker's turn

std::vector<SpeakerNamingData::Segment> representativeSamples(const std::string& label,
                                                              const std::vector<SpeakerNamingData::Segment>& segments,
                                                              double minDuration = minimumDuration,
                                                              double window = purityWindow);

}  // namespace SpeakerSampleSelection
