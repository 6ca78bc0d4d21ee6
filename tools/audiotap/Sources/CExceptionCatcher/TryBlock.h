#pragma once

#include "AudioTapError.h"

#include <functional>
#include <optional>

namespace audiotap {

// Runs `operation` on the calling thread; an exception escaping it comes back as an error
// (kind guardedException, code 1, the exception's message and type name) instead of ending
// the process. None when the operation completed.
std::optional<AudioTapError> tryBlock(const std::function<void()>& operation) noexcept;

}  // namespace audiotap
