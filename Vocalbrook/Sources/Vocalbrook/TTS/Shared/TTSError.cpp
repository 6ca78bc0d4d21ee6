#include "Vocalbrook/TTS/Shared/TTSError.h"

#include <ostream>

namespace vocalbrook {

std::string TTSError::userMessage() const
{
    switch (kind) {
    case Kind::downloadFailed: return "Download failed: " + text;
    case Kind::corruptedModel: return "Model " + text + " is corrupted";
    case Kind::modelNotFound: return "Model " + text + " not found";
    case Kind::processingFailed: return "Processing failed: " + text;
    }
    return "Processing failed: " + text;
}

std::string_view toString(TTSError::Kind kind) noexcept
{
    switch (kind) {
    case TTSError::Kind::downloadFailed: return "downloadFailed";
    case TTSError::Kind::corruptedModel: return "corruptedModel";
    case TTSError::Kind::modelNotFound: return "modelNotFound";
    case TTSError::Kind::processingFailed: return "processingFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, TTSError::Kind kind)
{
    return os << toString(kind);
}

}  // namespace vocalbrook
