#pragma once

#include "Diarization/DiarizationResult.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Post-processing of an offline clustering on its per-window embeddings: merging clusters whose
// voices are nearly the same, and folding clusters with too few windows into the nearest large
// one. Only speaker keys change; segments keep their times and order. Never fails.
namespace SpeakerClusterRefiner {

inline constexpr float duplicateDistance = 0.35f;

// Unit-length mean voice per speaker. Windows of a key that has no segment are ignored, so an
// engine's unassigned windows never become a speaker.
std::map<std::string, std::vector<float>> clusterCentroids(const DiarizationResult& result);
DiarizationResult mergeDuplicates(const DiarizationResult& result);
DiarizationResult absorbSmallClusters(const DiarizationResult& result, double minChunkFraction);

// 1 − cos; 2 for vectors of different or zero length, or a zero vector.
float cosineDistance(const std::vector<float>& u, const std::vector<float>& v);
// The count-weighted mean (not rescaled); with lengths that differ, the vector with the larger count.
std::pair<std::optional<std::vector<float>>, int> mergeCentroids(const std::optional<std::vector<float>>& a, int aCount,
                                                                 const std::optional<std::vector<float>>& b, int bCount);
// Round half away from zero of fraction × windows.
long absorptionFloor(double minChunkFraction, std::size_t windows);

}  // namespace SpeakerClusterRefiner
