#include "SpeakerCountConstraints.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <algorithm>
#include <string>

namespace vocalbrook {

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers)
{
    static const AppLogger logger("SpeakerCountConstraints");
    std::int64_t max = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : numEmbeddings;
    max = std::max<std::int64_t>(std::min(max, numEmbeddings), 1);
    std::int64_t min = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    min = std::max<std::int64_t>(std::min(min, numEmbeddings), 1);
    if (max < min) {
        logger.warning("minSpeakers (" + std::to_string(min) + ") > maxSpeakers (" + std::to_string(max)
                       + "); clamping minSpeakers to " + std::to_string(max));
        min = max;
    }
    SpeakerCountConstraints result;
    if (min == max) result.numSpeakers = min;
    result.minSpeakers = min;
    result.maxSpeakers = max;
    logger.debug("Resolved constraints: numSpeakers="
                 + (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil"))
                 + ", min=" + std::to_string(min) + ", max=" + std::to_string(max));
    return result;
}

}  // namespace vocalbrook
