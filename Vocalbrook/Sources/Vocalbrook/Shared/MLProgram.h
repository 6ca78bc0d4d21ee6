#pragma once

#include "MLModelError.h"
#include "MLMultiArray.h"

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vocalbrook {

// What a compiled model runs: an ONNX graph or one of the built-in programs. Inputs arrive under
// the model's feature names, already checked against the description; outputs leave under them.
// A program may write an output straight into the caller's backing of that name and return that
// very array; whatever else it returns, the model converts and copies. run() may be called from
// several threads at once.
class MLProgram {
public:
    using Arrays = std::map<std::string, MLMultiArray::Pointer, std::less<>>;

    virtual ~MLProgram() = default;
    virtual std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays& outputBackings) const = 0;
};

}  // namespace vocalbrook
