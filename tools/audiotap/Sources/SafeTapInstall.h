#pragma once

#include "AudioTapError.h"
#include "PulseConnection.h"

#include <expected>
#include <memory>

namespace audiotap {

// Installs a record stream (the microphone's input tap) so that whatever goes wrong, an invalid
// format included, comes back as AudioTapError::tapInstallFailed with a message instead of
// ending the process. The microphone capture and the permission probe use it.
std::expected<std::unique_ptr<RecordStream>, AudioTapError> safeInstallTap(PulseConnection& connection,
                                                                           const RecordStreamRequest& request,
                                                                           RecordStreamCallbacks callbacks);

}  // namespace audiotap
