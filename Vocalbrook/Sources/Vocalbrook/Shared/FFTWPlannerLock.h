#pragma once

#include <mutex>

namespace vocalbrook {

// FFTW's planners are process-wide and not thread-safe: every plan in the process, of either
// precision and from any library, is made and destroyed under this one lock. Executing a plan
// takes no lock.
std::mutex& fftwPlannerLock();

}  // namespace vocalbrook
