#include "FFTWPlannerLock.h"

namespace vocalbrook {

std::mutex& fftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace vocalbrook
