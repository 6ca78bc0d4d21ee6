#pragma once

#include "MLFeatureProvider.h"
#include "MLModelError.h"
#include "MLMultiArray.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

// Where a model may run. Everything runs on the CPU here; the choice is kept so that callers and
// model descriptions carry it as they would elsewhere.
enum class MLComputeUnits {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

std::string_view toString(MLComputeUnits units) noexcept;  // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"
std::ostream& operator<<(std::ostream& os, MLComputeUnits units);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Which function of a folder holding several to load; empty: the folder's default function.
    std::string functionName = {};
    friend bool operator==(const MLModelConfiguration&, const MLModelConfiguration&) = default;
};

// One input or output of a model: a multi-array of a type and shape.
struct MLFeatureDescription {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape;  // -1: any size in that dimension; empty: any shape
    std::vector<std::vector<std::int64_t>> enumeratedShapes;  // when present, the only shapes accepted
    bool isOptional = false;
    // Without enumerated shapes: one [lower, upper] per dimension (upper −1: unbounded); `shape`
    // then is the default shape.
    std::vector<std::pair<std::int64_t, std::int64_t>> sizeRanges = {};
    // False when the description names no type: the input then takes arrays of any type, and the
    // output still comes as float32.
    bool declaresDataType = true;

    bool accepts(const std::vector<std::int64_t>& arrayShape) const;
    friend bool operator==(const MLFeatureDescription&, const MLFeatureDescription&) = default;
};

// A buffer a stateful model keeps between predictions. The graph reads it as the input named
// `input` and gives its update as the output named `output`: either the whole buffer, or (with
// `offsetInput` set) only new positions along `axis`, written at the offset the named input
// holds in its first element, so that a step never copies the whole cache.
struct MLStateDescription {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;
    std::vector<std::int64_t> shape;  // fixed sizes
    std::string input;
    std::string output;
    std::string offsetInput = {};  // empty: the output replaces the whole buffer
    std::int64_t axis = 0;
    friend bool operator==(const MLStateDescription&, const MLStateDescription&) = default;
};

// One function of a folder holding several: its own graph file and features; the folder's
// states are shared by all of them.
struct MLFunctionDescription {
    std::string name;
    std::string program;  // the graph file inside the folder
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::map<std::string, std::string> graphNames = {};
    friend bool operator==(const MLFunctionDescription&, const MLFunctionDescription&) = default;
};

// The description a compiled model folder carries in coremldata.bin (JSON): its inputs and
// outputs in order, free-text metadata, the graph's own names where they differ from the
// features', and the built-in program the folder runs instead of a graph, if any.
struct MLModelDescription {
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::map<std::string, std::string> metadata;
    std::map<std::string, std::string> graphNames;  // feature name → the graph's name
    std::string builtinProgram;  // empty: the folder's model.onnx
    std::string programParameters;  // the built-in program's settings, a JSON object
    std::vector<MLStateDescription> states = {};
    // With functions, a loaded model's inputs, outputs and graph names are its function's.
    std::vector<MLFunctionDescription> functions = {};
    std::string defaultFunction = {};

    const MLFeatureDescription* input(std::string_view name) const;
    const MLFeatureDescription* output(std::string_view name) const;
    const MLStateDescription* state(std::string_view name) const;

    static std::expected<MLModelDescription, MLModelError> parse(std::string_view json);
    std::string serialized() const;

    friend bool operator==(const MLModelDescription&, const MLModelDescription&) = default;
};

class MLModel;

// A model's prediction bound once to the inputs it is given and the outputs it returns, both by
// position: a caller that runs one model many times (a decoder, step after step) pays for no
// name lookups, maps or result objects per call, and reuses its conversion memory. Inputs are
// checked as prediction() checks them and outputs come in the declared types. One thread runs a
// binding at a time; the model must outlive it.
class MLBoundPrediction {
public:
    MLBoundPrediction(MLBoundPrediction&&) noexcept;
    MLBoundPrediction& operator=(MLBoundPrediction&&) noexcept;
    ~MLBoundPrediction();

    // `inputs` in the order bound; `outputs` (as many as bound) receive the arrays. `backings`,
    // when given, holds one array or null per output: an output with a backing is written into
    // it (by the program in place where it can, else copied as prediction() copies) and comes back
    // as that very array, so a loop reuses its output memory call after call.
    std::expected<void, MLModelError> run(std::span<const MLMultiArray::Pointer> inputs,
                                          std::span<MLMultiArray::Pointer> outputs,
                                          std::span<const MLMultiArray::Pointer> backings = {});

private:
    friend class MLModel;
    struct Impl;
    explicit MLBoundPrediction(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The buffers of a stateful model, made by MLModel::makeState() and handed to its predictions
// (or to those of another function of the same folder). One prediction uses it at a time.
class MLState {
public:
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;
    ~MLState();

    std::vector<std::string> bufferNames() const;

    // Runs `body` on the named buffer, which it may read and write; no prediction runs meanwhile.
    std::expected<void, MLModelError> withMultiArray(std::string_view name,
                                                     const std::function<void(MLMultiArray&)>& body);

private:
    friend class MLModel;
    struct Buffer {
        MLStateDescription description;
        MLMultiArray::Pointer current;
        MLMultiArray::Pointer spare;  // the next whole-buffer update is written here, then swapped in
    };
    // What a model resolves once for the predictions it runs with this state.
    struct Plan;
    MLState() = default;
    Buffer* buffer(std::string_view name);

    std::vector<Buffer> m_buffers;
    std::vector<std::unique_ptr<Plan>> m_plans;  // one per model that predicted with the state
    std::mutex m_lock;
};

struct MLPredictionOptions {
    // Arrays the named outputs are written into; the output value then is that very array.
    std::map<std::string, MLMultiArray::Pointer, std::less<>> outputBackings;
};

// A compiled model: a folder "Name.mlmodelc" holding coremldata.bin (the description) and
// model.onnx, an ONNX graph (its weights may lie in external data files beside it), run by ONNX
// Runtime. Instead, the description may name a built-in program: "logMel", "filterBank",
// "affine", "jointDecision" (a joint network's graph followed by its decision step) or
// "sileroVad" (the 512-sample Silero graph run over 4096-sample chunks). Inputs and outputs keep
// the description's feature names and data types whatever the graph uses. Predictions run on the
// CPU; several threads may predict with one model at once. A folder may also hold several
// functions, one graph each, sharing one layout of state buffers.
class MLModel {
public:
    static constexpr std::string_view descriptionFileName = "coremldata.bin";
    static constexpr std::string_view programFileName = "model.onnx";

    static std::expected<std::shared_ptr<MLModel>, MLModelError> load(const std::filesystem::path& compiledModelFolder,
                                                                      const MLModelConfiguration& configuration = {});

    // Compiles a model package ("Name.mlpackage": the compiled layout as exported) into a new
    // private temporary folder (mkdtemp) beside the package, on the package's disk, and returns
    // the "Name.mlmodelc" inside it: the description as it is, the graph as ONNX Runtime's
    // basic-level optimisation writes it, every other file copied. The description must parse and
    // name a graph or built-in program that is there. The caller moves or removes the folder.
    static std::expected<std::filesystem::path, MLModelError> compileModel(const std::filesystem::path& packageFolder);

    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;
    ~MLModel();

    const MLModelDescription& modelDescription() const noexcept;
    const MLModelConfiguration& configuration() const noexcept;
    const std::filesystem::path& folder() const noexcept;

    // Reads the declared inputs from `input`, runs the program and returns every output it gives.
    std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
    prediction(const MLFeatureProvider& input, const MLPredictionOptions& options = {}) const;

    // A fresh state of the model's declared buffers, all zero. Fails for a model without states.
    std::expected<std::shared_ptr<MLState>, MLModelError> makeState() const;

    // A prediction that reads the state's buffers and writes their updates back into it. The
    // state must have the model's layout; a failing prediction leaves it as it was.
    std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
    prediction(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options = {}) const;

    // A binding of the named inputs (every required one among them) and outputs. Not for models
    // that keep state.
    std::expected<MLBoundPrediction, MLModelError> bind(std::vector<std::string> inputNames,
                                                        std::vector<std::string> outputNames) const;

    // One result per input, in input order; the first failing input ends the batch.
    std::expected<std::vector<std::shared_ptr<MLFeatureProvider>>, MLModelError>
    predictions(const std::vector<std::shared_ptr<const MLFeatureProvider>>& inputs,
                const MLPredictionOptions& options = {}) const;

    // The prediction the engines call; the same as prediction().
    std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
    compatPrediction(const MLFeatureProvider& input, const MLPredictionOptions& options = {}) const
    {
        return prediction(input, options);
    }

    // Threads one prediction may use. Process-wide, so that engines that run models on parallel
    // workers keep the total near the core count. Applied to the models loaded after the call.
    static void setIntraOpThreadLimit(int threads);
    static int intraOpThreadLimit();

    // Keeps the memory that model runs free in the process's heaps instead of handing it back to
    // the system after every run. Without a runtime arena each run allocates its tensors from the C
    // heap; the allocator returns a heap's free top once it passes twice its adaptive mapping
    // threshold, so every run of a parallel chunk worker faulted its tensors in again, a page at a
    // time under the address-space lock all workers share. Fixed thresholds of 32 MiB (mapping)
    // and 64 MiB (return) are those the adaptive ones reach at most. Process-wide: call once at
    // start-up, as the thread limit.
    static void retainFreedRunMemory();

    // The limit a model got when it loaded.
    int intraOpThreads() const noexcept;

    // Wall time spent inside prediction() by every model of the process, summed over threads:
    // the benchmarks' measure of what lies outside the models.
    static std::chrono::nanoseconds totalPredictionTime() noexcept;

private:
    struct Impl;
    explicit MLModel(std::unique_ptr<Impl> impl);
    std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
    run(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) const;
    std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
    runWithState(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options) const;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vocalbrook
