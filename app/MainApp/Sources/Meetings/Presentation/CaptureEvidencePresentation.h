#pragma once

#include "Capture/CaptureEvidence.h"

#include <optional>
#include <string>

// The one sentence about missing or failed recorded sources; none for a complete recording.
namespace CaptureEvidencePresentation {

std::optional<std::string> message(const std::optional<CaptureEvidence>& evidence);

}  // namespace CaptureEvidencePresentation
