#pragma once

#include <onnxruntime_cxx_api.h>

namespace vocalbrook {

// The session settings every model of the model layer runs with. Benchmarks open their plain
// ONNX Runtime reference with the same settings, so both sides differ only in the layer.
Ort::SessionOptions onnxSessionOptions(int intraOpThreads);

}  // namespace vocalbrook
