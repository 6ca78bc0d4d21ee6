#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The one error of the model layer: loading a compiled model folder, making arrays, running a
// prediction. `detail` names the feature, file or the engine's own message.
struct MLModelError {
    enum class Kind {
        modelFolderMissing,  // no such compiled model folder
        modelFileMissing,  // the folder lacks coremldata.bin, model.onnx or a file a built-in program reads
        invalidDescription,  // coremldata.bin is not a model description
        loadFailed,  // the graph or built-in program could not be loaded
        invalidArray,  // an array's shape, strides or memory do not fit
        allocationFailed,  // no memory for an array
        missingInput,  // a declared input is not among the features given
        inputMismatch,  // an input's shape does not fit the description
        predictionFailed,  // the program failed while running
        outputMismatch,  // a declared output is missing or does not fit its backing
    };

    Kind kind = Kind::predictionFailed;
    std::string detail;

    std::string userMessage() const;
    friend bool operator==(const MLModelError&, const MLModelError&) = default;
};

// "[1, 64, 4096]": how the layer's error details name a shape.
std::string shapeText(const std::vector<std::int64_t>& shape);

std::string_view toString(MLModelError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, MLModelError::Kind kind);

}  // namespace vocalbrook
