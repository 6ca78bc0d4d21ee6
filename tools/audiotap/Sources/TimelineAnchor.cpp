#include "TimelineAnchor.h"

#include <cmath>

namespace audiotap {

int64_t TimelineAnchor::silenceFramesBefore(double hostSeconds, int64_t frameCount) noexcept {
    if (!anchorHostSeconds) {
        anchorHostSeconds = hostSeconds;
        framesWritten = frameCount;
        return 0;
    }
    const int64_t expected = std::llround((hostSeconds - *anchorHostSeconds) * static_cast<double>(rate));
    int64_t gap = expected > framesWritten ? expected - framesWritten : 0;
    if (gap <= jitterToleranceFrames) gap = 0;
    framesWritten += gap + frameCount;
    return gap;
}

}  // namespace audiotap
