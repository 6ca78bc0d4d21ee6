#pragma once

#include "MLModelError.h"
#include "MLMultiArray.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

    // What a caller that runs one model many times resolves once: which of its inputs feeds which
    // of the program's, and which outputs it wants. It also keeps memory reused from call to call,
    // so one caller uses it at a time.
    struct Slots {
        virtual ~Slots() = default;
    };

    // Slots for inputs passed in the order of `inputNames` and outputs asked for in the order of
    // `outputNames` (feature names). The default serves every program through run().
    virtual std::expected<std::unique_ptr<Slots>, MLModelError> bindSlots(std::span<const std::string> inputNames,
                                                                         std::span<const std::string> outputNames) const;
    // `outputs` gets one array per output name; a name the program did not produce stays empty.
    // `backings` (empty, or one per output, null where none) are arrays the program may write an
    // output into; the output then is that very array.
    virtual std::expected<void, MLModelError> runSlots(Slots& slots, std::span<const MLMultiArray::Pointer> inputs,
                                                       std::span<MLMultiArray::Pointer> outputs,
                                                       std::span<const MLMultiArray::Pointer> backings) const;
};

}  // namespace vocalbrook
