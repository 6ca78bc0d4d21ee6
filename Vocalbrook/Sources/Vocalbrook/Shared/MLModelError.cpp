#include "MLModelError.h"

#include <ostream>

namespace vocalbrook {

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string MLModelError::userMessage() const
{
    switch (kind) {
    case Kind::modelFolderMissing: return "The compiled model folder doesn't exist: " + detail;
    case Kind::modelFileMissing: return "The compiled model is incomplete: " + detail + " is missing.";
    case Kind::invalidDescription: return "The model description couldn't be read: " + detail;
    case Kind::loadFailed: return "The model couldn't be loaded: " + detail;
    case Kind::invalidArray: return "Invalid multi-array: " + detail;
    case Kind::allocationFailed: return "Couldn't allocate memory for a multi-array: " + detail;
    case Kind::missingInput: return "The model input \"" + detail + "\" was not provided.";
    case Kind::inputMismatch: return "The model input doesn't fit the model: " + detail;
    case Kind::predictionFailed: return "The model prediction failed: " + detail;
    case Kind::outputMismatch: return "The model output doesn't fit: " + detail;
    }
    return "The model prediction failed: " + detail;
}

std::string_view toString(MLModelError::Kind kind) noexcept
{
    switch (kind) {
    case MLModelError::Kind::modelFolderMissing: return "modelFolderMissing";
    case MLModelError::Kind::modelFileMissing: return "modelFileMissing";
    case MLModelError::Kind::invalidDescription: return "invalidDescription";
    case MLModelError::Kind::loadFailed: return "loadFailed";
    case MLModelError::Kind::invalidArray: return "invalidArray";
    case MLModelError::Kind::allocationFailed: return "allocationFailed";
    case MLModelError::Kind::missingInput: return "missingInput";
    case MLModelError::Kind::inputMismatch: return "inputMismatch";
    case MLModelError::Kind::predictionFailed: return "predictionFailed";
    case MLModelError::Kind::outputMismatch: return "outputMismatch";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, MLModelError::Kind kind)
{
    return os << toString(kind);
}

}  // namespace vocalbrook
