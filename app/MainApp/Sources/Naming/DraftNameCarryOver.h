#pragma once

#include <map>
#include <string>
#include <vector>

// Names typed for the speakers of an earlier analysis, carried to the closest speakers of a new
// one: greedy and one-to-one in order of voice distance, never farther than `maximumDistance`.
// Ties sort by distance, then old label, then new label, so the outcome never depends on the
// order the maps happen to be walked in.
namespace DraftNameCarryOver {

inline constexpr float maximumDistance = 0.3F;

std::map<std::string, std::string> matchDraftNames(const std::map<std::string, std::vector<float>>& oldEmbeddings,
                                                   const std::map<std::string, std::vector<float>>& newEmbeddings,
                                                   const std::map<std::string, std::string>& drafts,
                                                   float maximum = maximumDistance);

}  // namespace DraftNameCarryOver
