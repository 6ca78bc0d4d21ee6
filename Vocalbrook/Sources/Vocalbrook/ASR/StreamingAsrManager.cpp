#include "StreamingAsrManager.h"

#include <ostream>

namespace vocalbrook {

std::string_view toString(StreamingModelVariant variant) noexcept
{
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "parakeetEou160ms";
    case StreamingModelVariant::parakeetEou320ms: return "parakeetEou320ms";
    case StreamingModelVariant::parakeetEou1280ms: return "parakeetEou1280ms";
    case StreamingModelVariant::nemotron2240ms: return "nemotron2240ms";
    case StreamingModelVariant::nemotron1120ms: return "nemotron1120ms";
    case StreamingModelVariant::nemotron560ms: return "nemotron560ms";
    case StreamingModelVariant::parakeetUnified2080ms: return "parakeetUnified2080ms";
    case StreamingModelVariant::parakeetUnified1120ms: return "parakeetUnified1120ms";
    case StreamingModelVariant::parakeetUnified320ms: return "parakeetUnified320ms";
    case StreamingModelVariant::parakeetUnified640ms: return "parakeetUnified640ms";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "parakeetUnifiedOffline15s";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, StreamingModelVariant variant)
{
    return os << toString(variant);
}

std::string_view displayName(StreamingModelVariant variant) noexcept
{
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "Parakeet EOU 120M (160ms)";
    case StreamingModelVariant::parakeetEou320ms: return "Parakeet EOU 120M (320ms)";
    case StreamingModelVariant::parakeetEou1280ms: return "Parakeet EOU 120M (1280ms)";
    case StreamingModelVariant::nemotron2240ms: return "Nemotron 0.6B (2240ms)";
    case StreamingModelVariant::nemotron1120ms: return "Nemotron 0.6B (1120ms)";
    case StreamingModelVariant::nemotron560ms: return "Nemotron 0.6B (560ms)";
    case StreamingModelVariant::parakeetUnified2080ms: return "Parakeet Unified 0.6B (2080ms)";
    case StreamingModelVariant::parakeetUnified1120ms: return "Parakeet Unified 0.6B (1120ms)";
    case StreamingModelVariant::parakeetUnified320ms: return "Parakeet Unified 0.6B (320ms)";
    case StreamingModelVariant::parakeetUnified640ms: return "Parakeet Unified 0.6B (640ms)";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "Parakeet Unified 0.6B (offline 15s batch)";
    }
    return "unknown";
}

std::string_view toString(StreamingAsrError::Kind kind) noexcept
{
    switch (kind) {
    case StreamingAsrError::Kind::modelLoadFailed: return "modelLoadFailed";
    case StreamingAsrError::Kind::processingFailed: return "processingFailed";
    }
    return "unknown";
}

std::string StreamingAsrError::userMessage() const
{
    switch (kind) {
    case Kind::modelLoadFailed: return "The streaming recognition model couldn't be loaded: " + message;
    case Kind::processingFailed: return "Streaming recognition failed: " + message;
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, const StreamingAsrError& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
