#include "MLModel.h"

#include "AppLogger.h"
#include "BuiltinPrograms.h"
#include "OnnxProgram.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <malloc.h>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

MLModelError error(MLModelError::Kind kind, std::string detail)
{
    return MLModelError{kind, std::move(detail)};
}

int defaultThreadLimit()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

// The process-wide cap, set by the engines that run models on parallel workers.
struct ThreadLimit {
    std::mutex lock;
    int limit = defaultThreadLimit();
};

ThreadLimit& threadLimit()
{
    static ThreadLimit settings;
    return settings;
}

std::atomic<std::int64_t> predictionNanoseconds{0};

// Adds the scope's wall time to the process-wide prediction tally.
struct PredictionTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~PredictionTimer()
    {
        predictionNanoseconds.fetch_add((std::chrono::steady_clock::now() - start).count(), std::memory_order_relaxed);
    }
};

// The slots of a program without a faster path of its own: the names, for run().
struct NamedSlots final : MLProgram::Slots {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

std::expected<std::string, MLModelError> readFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::unexpected(error(MLModelError::Kind::invalidDescription, "unreadable"));
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// What loading and compiling both ask of a model folder: that it is there, holds a description
// and that the description parses.
std::expected<MLModelDescription, MLModelError> readDescription(const fs::path& folder)
{
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFolderMissing, folder.filename().string()));
    }
    const fs::path descriptionPath = folder / MLModel::descriptionFileName;
    if (!fs::is_regular_file(descriptionPath, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(MLModel::descriptionFileName)));
    }
    const auto text = readFile(descriptionPath);
    if (!text) return std::unexpected(text.error());
    return MLModelDescription::parse(*text);
}

struct LoadedProgram {
    std::unique_ptr<MLProgram> program;
    std::vector<std::string> graphInputs;  // feature names of an ONNX graph's inputs and outputs
    std::vector<std::string> graphOutputs;
};

std::expected<LoadedProgram, MLModelError> loadProgram(const fs::path& folder, const MLModelDescription& description,
                                                       const std::string& programFile, int threads)
{
    if (!description.builtinProgram.empty()) {
        if (!description.states.empty())
            return std::unexpected(error(MLModelError::Kind::invalidDescription, "a built-in program keeps no state"));
        auto program = makeBuiltinProgram(folder, description, threads);
        if (!program) return std::unexpected(program.error());
        return LoadedProgram{std::move(*program), {}, {}};
    }
    const fs::path graph = folder / programFile;
    std::error_code ignored;
    if (!fs::is_regular_file(graph, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, programFile));
    }
    auto program = OnnxProgram::load(graph, description.graphNames, threads);
    if (!program) return std::unexpected(program.error());
    LoadedProgram loaded{nullptr, (*program)->inputFeatureNames(), (*program)->outputFeatureNames()};
    for (const std::string& name : loaded.graphInputs) {
        const bool carriesState = std::any_of(description.states.begin(), description.states.end(),
                                              [&](const MLStateDescription& state) { return state.input == name; });
        if (!description.input(name) && !carriesState) {
            return std::unexpected(
                error(MLModelError::Kind::invalidDescription, "the graph's input " + name + " is not declared"));
        }
    }
    loaded.program = std::move(*program);
    return loaded;
}

// The function a configuration asks for, made the description's own inputs and outputs.
std::expected<std::string, MLModelError> selectFunction(MLModelDescription& description, const std::string& asked)
{
    if (description.functions.empty()) {
        if (!asked.empty())
            return std::unexpected(error(MLModelError::Kind::invalidDescription, "the model has no function " + asked));
        return std::string(MLModel::programFileName);
    }
    const std::string name = asked.empty() ? description.defaultFunction : asked;
    if (name.empty()) {
        std::string names;
        for (const auto& function : description.functions) names += (names.empty() ? "" : ", ") + function.name;
        return std::unexpected(error(MLModelError::Kind::invalidDescription,
                                     "the model holds several functions; name one of " + names));
    }
    const auto found = std::find_if(description.functions.begin(), description.functions.end(),
                                    [&](const MLFunctionDescription& function) { return function.name == name; });
    if (found == description.functions.end())
        return std::unexpected(error(MLModelError::Kind::invalidDescription, "the model has no function " + name));
    description.inputs = found->inputs;
    description.outputs = found->outputs;
    description.graphNames = found->graphNames;
    return found->program;
}

// A declared input as the prediction reads it: null for an optional one not given.
std::expected<MLMultiArray::Pointer, MLModelError> checkedInput(const MLFeatureProvider& input,
                                                                const MLFeatureDescription& feature)
{
    const auto value = input.featureValue(feature.name);
    if (!value) {
        if (feature.isOptional) return nullptr;
        return std::unexpected(error(MLModelError::Kind::missingInput, feature.name));
    }
    MLMultiArray::Pointer array = value->multiArrayValue();
    if (!array) return std::unexpected(error(MLModelError::Kind::inputMismatch, feature.name + " is not a multi-array"));
    if (!feature.accepts(array->shape())) {
        const std::string expected
            = feature.enumeratedShapes.empty() ? shapeText(feature.shape) : "one of its enumerated shapes";
        return std::unexpected(error(MLModelError::Kind::inputMismatch,
                                     feature.name + " has shape " + shapeText(array->shape()) + "; the model takes "
                                         + expected));
    }
    return array;
}

// Copies `count` elements, converting between the array types where they differ.
void copyElements(const MLMultiArray& from, std::int64_t fromOffset, MLMultiArray& to, std::int64_t toOffset,
                  std::int64_t count)
{
    const auto* source = static_cast<const std::byte*>(from.dataPointer()) + fromOffset * from.elementSize();
    auto* target = static_cast<std::byte*>(to.dataPointer()) + toOffset * to.elementSize();
    using Type = MLMultiArrayDataType;
    if (from.dataType() == to.dataType()) {
        std::memcpy(target, source, static_cast<std::size_t>(count) * to.elementSize());
    } else if (from.dataType() == Type::float32 && to.dataType() == Type::float16) {
        for (std::int64_t i = 0; i < count; ++i) {
            float value;
            std::memcpy(&value, source + i * 4, 4);
            const std::uint16_t half = floatToHalf(value);
            std::memcpy(target + i * 2, &half, 2);
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) to.setValue(toOffset + i, from[fromOffset + i]);
    }
}

}  // namespace

std::vector<std::string> MLState::bufferNames() const
{
    std::vector<std::string> names;
    for (const Buffer& buffer : m_buffers) names.push_back(buffer.description.name);
    return names;
}

MLState::Buffer* MLState::buffer(std::string_view name)
{
    const auto found = std::find_if(m_buffers.begin(), m_buffers.end(),
                                    [&](const Buffer& buffer) { return buffer.description.name == name; });
    return found == m_buffers.end() ? nullptr : &*found;
}

std::expected<void, MLModelError> MLState::withMultiArray(std::string_view name,
                                                          const std::function<void(MLMultiArray&)>& body)
{
    const std::lock_guard guard(m_lock);
    Buffer* found = buffer(name);
    if (!found) return std::unexpected(error(MLModelError::Kind::missingInput, "no state buffer " + std::string(name)));
    body(*found->current);
    return {};
}

namespace {

// An output as the caller gets it: in its backing, if it gave one, else in the declared type.
std::expected<MLMultiArray::Pointer, MLModelError> delivered(const MLModelDescription& description,
                                                             const std::string& name, MLMultiArray::Pointer value,
                                                             const MLPredictionOptions& options)
{
    const MLFeatureDescription* declared = description.output(name);
    const MLMultiArrayDataType type = declared ? declared->dataType : value->dataType();
    const auto backing = options.outputBackings.find(name);
    if (backing != options.outputBackings.end() && backing->second && backing->second != value) {
        if (backing->second->shape() != value->shape()) {
            return std::unexpected(error(MLModelError::Kind::outputMismatch,
                                         name + " has shape " + shapeText(value->shape()) + "; its backing has "
                                             + shapeText(backing->second->shape())));
        }
        backing->second->copyData(*value);
        return backing->second;
    }
    if (value->dataType() != type) {
        auto converted = MLMultiArray::make(value->shape(), type);
        if (!converted) return std::unexpected(converted.error());
        (*converted)->copyData(*value);
        return std::move(*converted);
    }
    return value;
}

std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
finished(const MLModelDescription& description, std::map<std::string, MLFeatureValue, std::less<>> outputs)
{
    for (const MLFeatureDescription& feature : description.outputs) {
        if (!feature.isOptional && !outputs.contains(feature.name)) {
            return std::unexpected(error(MLModelError::Kind::outputMismatch, feature.name + " was not produced"));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

// A buffer's offset as the declared input gives it: a whole, finite, non-negative number.
std::expected<std::int64_t, MLModelError> offsetOf(const MLMultiArray* array, const MLStateDescription& state)
{
    if (!array || array->count() < 1) return std::unexpected(error(MLModelError::Kind::missingInput, state.offsetInput));
    const double value = (*array)[0];
    if (!std::isfinite(value) || value < 0 || value != std::floor(value) || value > 1e15)
        return std::unexpected(error(MLModelError::Kind::predictionFailed,
                                     state.name + ": " + state.offsetInput + " is no position"));
    return static_cast<std::int64_t>(value);
}

}  // namespace

struct MLModel::Impl {
    fs::path folder;
    MLModelConfiguration configuration;
    MLModelDescription description;
    int intraOpThreads = 1;
    std::unique_ptr<MLProgram> program;
    std::vector<std::string> graphInputs;
    std::vector<std::string> graphOutputs;
    // What a state's plan names its model by: an address alone could be a later model's.
    std::shared_ptr<const int> identity = std::make_shared<const int>(0);
};

struct MLState::Plan {
    std::weak_ptr<const int> model;
    std::unique_ptr<MLProgram::Slots> slots;
    // Per graph input: the state buffer that feeds it, else the declared input (both indexes, −1: none).
    std::vector<std::ptrdiff_t> inputBuffer;
    std::vector<std::ptrdiff_t> inputFeature;
    // Per graph output: the state buffer it updates (−1: none) and its name.
    std::vector<std::ptrdiff_t> outputBuffer;
    std::vector<std::string> outputNames;
    // Per state buffer: the declared input holding its offset (−1: a whole-buffer update).
    std::vector<std::ptrdiff_t> offsetFeature;
    // Per graph output: where the runtime writes a buffer's new positions, made once their shape
    // is known; the rows are then copied into the buffer.
    std::vector<MLMultiArray::Pointer> rowBackings;
    // Reused from call to call.
    std::vector<MLMultiArray::Pointer> declared;
    std::vector<MLMultiArray::Pointer> inputs;
    std::vector<MLMultiArray::Pointer> outputs;
    std::vector<MLMultiArray::Pointer> backings;
};

MLState::~MLState() = default;

MLModel::MLModel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const noexcept
{
    return m_impl->description;
}

const MLModelConfiguration& MLModel::configuration() const noexcept
{
    return m_impl->configuration;
}

const fs::path& MLModel::folder() const noexcept
{
    return m_impl->folder;
}

int MLModel::intraOpThreads() const noexcept
{
    return m_impl->intraOpThreads;
}

void MLModel::setIntraOpThreadLimit(int threads)
{
    ThreadLimit& settings = threadLimit();
    const std::lock_guard guard(settings.lock);
    settings.limit = std::max(1, threads);
}

void MLModel::retainFreedRunMemory()
{
    // Setting the return threshold alone would switch the adaptive mapping threshold off and send
    // every tensor above 128 KiB to its own mapping: both are set.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

int MLModel::intraOpThreadLimit()
{
    ThreadLimit& settings = threadLimit();
    const std::lock_guard guard(settings.lock);
    return settings.limit;
}

std::expected<std::shared_ptr<MLModel>, MLModelError> MLModel::load(const fs::path& compiledModelFolder,
                                                                    const MLModelConfiguration& configuration)
{
    auto description = readDescription(compiledModelFolder);
    if (!description) return std::unexpected(description.error());

    auto impl = std::make_unique<Impl>();
    impl->folder = compiledModelFolder;
    impl->configuration = configuration;
    impl->intraOpThreads = intraOpThreadLimit();
    impl->description = std::move(*description);
    const auto programFile = selectFunction(impl->description, configuration.functionName);
    if (!programFile) return std::unexpected(programFile.error());
    try {
        auto program = loadProgram(compiledModelFolder, impl->description, *programFile, impl->intraOpThreads);
        if (!program) return std::unexpected(program.error());
        impl->program = std::move(program->program);
        impl->graphInputs = std::move(program->graphInputs);
        impl->graphOutputs = std::move(program->graphOutputs);
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::loadFailed, failure.what()));
    }
    // Every model runs on the CPU here; the units asked for are kept with the model.
    AppLogger("MLModel").debug("Loaded " + compiledModelFolder.filename().string()
                               + (configuration.functionName.empty() ? "" : " function " + configuration.functionName)
                               + " (computeUnits: " + std::string(toString(configuration.computeUnits))
                               + ", threads: " + std::to_string(impl->intraOpThreads) + ")");
    return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

std::expected<fs::path, MLModelError> MLModel::compileModel(const fs::path& packageFolder)
{
    // A package must parse and name a graph or built-in program that is there before anything is made.
    const auto checked = readDescription(packageFolder);
    if (!checked) return std::unexpected(checked.error());
    std::error_code failure;
    if (checked->builtinProgram.empty() && !fs::is_regular_file(packageFolder / programFileName, failure)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(programFileName)));
    }
    // mkdtemp beside the package: a fresh 0700 folder on the package's disk, so the caller can move it.
    std::string pattern = (packageFolder.parent_path() / ".compile-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        return std::unexpected(error(MLModelError::Kind::loadFailed, "mkdtemp: " + std::string(std::strerror(errno))));
    }
    const fs::path compiled = fs::path(pattern) / (packageFolder.stem().string() + ".mlmodelc");
    const auto fail = [&](MLModelError reason) -> std::expected<fs::path, MLModelError> {
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
        return std::unexpected(std::move(reason));
    };
    if (!fs::create_directory(compiled, failure)) {
        return fail(error(MLModelError::Kind::loadFailed, "create " + compiled.string() + ": " + failure.message()));
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(packageFolder, failure)) {
        if (entry.path().filename() == programFileName) continue;
        fs::copy(entry.path(), compiled / entry.path().filename(), fs::copy_options::recursive, failure);
        if (failure) return fail(error(MLModelError::Kind::loadFailed, "copy " + entry.path().filename().string() + ": " + failure.message()));
    }
    if (failure) return fail(error(MLModelError::Kind::loadFailed, failure.message()));
    if (fs::is_regular_file(packageFolder / programFileName, failure)) {
        if (auto written = OnnxProgram::writeOptimised(packageFolder / programFileName, compiled / programFileName); !written) {
            return fail(written.error());
        }
    }
    auto description = readFile(compiled / descriptionFileName);
    if (!description) return fail(description.error());
    if (auto parsed = MLModelDescription::parse(*description); !parsed) return fail(parsed.error());
    return compiled;
}

std::chrono::nanoseconds MLModel::totalPredictionTime() noexcept
{
    return std::chrono::nanoseconds(predictionNanoseconds.load(std::memory_order_relaxed));
}

std::expected<std::vector<std::shared_ptr<MLFeatureProvider>>, MLModelError>
MLModel::predictions(const std::vector<std::shared_ptr<const MLFeatureProvider>>& inputs,
                     const MLPredictionOptions& options) const
{
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    results.reserve(inputs.size());
    for (const auto& input : inputs) {
        auto result = prediction(*input, options);
        if (!result) return std::unexpected(std::move(result.error()));
        results.push_back(std::move(*result));
    }
    return results;
}

std::expected<std::shared_ptr<MLState>, MLModelError> MLModel::makeState() const
{
    const auto& states = m_impl->description.states;
    if (states.empty())
        return std::unexpected(error(MLModelError::Kind::invalidDescription, "the model declares no state"));
    auto state = std::shared_ptr<MLState>(new MLState());
    for (const MLStateDescription& description : states) {
        auto array = MLMultiArray::make(description.shape, description.dataType);
        if (!array) return std::unexpected(array.error());
        state->m_buffers.push_back(MLState::Buffer{description, std::move(*array), nullptr});
    }
    return state;
}

std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions& options) const
{
    return run(input, nullptr, options);
}

std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
MLModel::prediction(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options) const
{
    return run(input, &state, options);
}

std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
MLModel::run(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) const
{
    if (state) return runWithState(input, *state, options);
    const PredictionTimer timer;
    if (!m_impl->description.states.empty())
        return std::unexpected(error(MLModelError::Kind::missingInput, "the model keeps state; pass one"));
    const MLModelDescription& description = m_impl->description;
    MLProgram::Arrays inputs;
    for (const MLFeatureDescription& feature : description.inputs) {
        auto array = checkedInput(input, feature);
        if (!array) return std::unexpected(array.error());
        if (*array) inputs.emplace(feature.name, std::move(*array));
    }

    std::expected<MLProgram::Arrays, MLModelError> produced;
    try {
        produced = m_impl->program->run(inputs, options.outputBackings);
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::predictionFailed, failure.what()));
    }
    if (!produced) return std::unexpected(produced.error());

    std::map<std::string, MLFeatureValue, std::less<>> outputs;
    for (auto& [name, array] : *produced) {
        auto value = delivered(description, name, std::move(array), options);
        if (!value) return std::unexpected(value.error());
        outputs.emplace(name, MLFeatureValue::fromMultiArray(std::move(*value)));
    }
    return finished(description, std::move(outputs));
}

// A stateful prediction runs through the plan the state keeps for this model: the program's
// slots (whose runtime tensors over the buffers last while the buffers do not move), which
// buffer feeds and takes which graph input and output, and reused arrays for the new rows.
std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
MLModel::runWithState(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options) const
{
    const PredictionTimer timer;
    const std::lock_guard stateGuard(state.m_lock);
    const MLModelDescription& description = m_impl->description;
    const auto& layout = description.states;
    MLState::Plan* plan = nullptr;
    for (const auto& made : state.m_plans) {
        if (made->model.lock() == m_impl->identity) plan = made.get();
    }
    if (!plan) {
        // A state's layout never changes: checked once, when its plan for this model is made.
        const bool same = state.m_buffers.size() == layout.size()
            && std::equal(layout.begin(), layout.end(), state.m_buffers.begin(),
                          [](const MLStateDescription& a, const MLState::Buffer& b) { return a == b.description; });
        if (!same)
            return std::unexpected(error(MLModelError::Kind::inputMismatch, "the state was made for another model"));
        std::erase_if(state.m_plans, [](const auto& made) { return made->model.expired(); });
        auto made = std::make_unique<MLState::Plan>();
        made->model = m_impl->identity;
        const auto featureIndex = [&](const std::string& name) -> std::ptrdiff_t {
            for (std::size_t f = 0; f < description.inputs.size(); ++f)
                if (description.inputs[f].name == name) return static_cast<std::ptrdiff_t>(f);
            return -1;
        };
        for (const std::string& name : m_impl->graphInputs) {
            std::ptrdiff_t fed = -1;
            for (std::size_t b = 0; b < layout.size() && fed < 0; ++b)
                if (layout[b].input == name) fed = static_cast<std::ptrdiff_t>(b);
            made->inputBuffer.push_back(fed);
            made->inputFeature.push_back(fed < 0 ? featureIndex(name) : -1);
        }
        for (const std::string& name : m_impl->graphOutputs) {
            std::ptrdiff_t updated = -1;
            for (std::size_t b = 0; b < layout.size() && updated < 0; ++b)
                if (layout[b].output == name) updated = static_cast<std::ptrdiff_t>(b);
            made->outputBuffer.push_back(updated);
            made->outputNames.push_back(name);
        }
        for (const MLStateDescription& buffer : layout)
            made->offsetFeature.push_back(buffer.offsetInput.empty() ? -1 : featureIndex(buffer.offsetInput));
        auto slots = m_impl->program->bindSlots(m_impl->graphInputs, m_impl->graphOutputs);
        if (!slots) return std::unexpected(slots.error());
        made->slots = std::move(*slots);
        made->rowBackings.resize(m_impl->graphOutputs.size());
        made->declared.resize(description.inputs.size());
        made->inputs.resize(m_impl->graphInputs.size());
        made->outputs.resize(m_impl->graphOutputs.size());
        made->backings.resize(m_impl->graphOutputs.size());
        plan = state.m_plans.emplace_back(std::move(made)).get();
    }

    for (std::size_t f = 0; f < description.inputs.size(); ++f) {
        auto array = checkedInput(input, description.inputs[f]);
        if (!array) return std::unexpected(array.error());
        plan->declared[f] = std::move(*array);
    }
    for (std::size_t i = 0; i < plan->inputs.size(); ++i) {
        const std::ptrdiff_t b = plan->inputBuffer[i];
        const std::ptrdiff_t f = plan->inputFeature[i];
        plan->inputs[i] = b >= 0 ? state.m_buffers[static_cast<std::size_t>(b)].current
            : f >= 0             ? plan->declared[static_cast<std::size_t>(f)]
                                 : nullptr;
    }
    for (std::size_t j = 0; j < plan->backings.size(); ++j) {
        const std::ptrdiff_t b = plan->outputBuffer[j];
        if (b < 0) {
            const auto given = options.outputBackings.find(plan->outputNames[j]);
            plan->backings[j] = given == options.outputBackings.end() ? nullptr : given->second;
            continue;
        }
        MLState::Buffer& buffer = state.m_buffers[static_cast<std::size_t>(b)];
        if (!buffer.description.offsetInput.empty()) {
            plan->backings[j] = plan->rowBackings[j];
            continue;
        }
        // A whole update goes into the spare buffer, which then takes the current one's place.
        if (!buffer.spare) {
            auto spare = MLMultiArray::make(buffer.description.shape, buffer.description.dataType);
            if (!spare) return std::unexpected(spare.error());
            buffer.spare = std::move(*spare);
        }
        plan->backings[j] = buffer.spare;
    }

    try {
        if (auto ran = m_impl->program->runSlots(*plan->slots, plan->inputs, plan->outputs, plan->backings); !ran)
            return std::unexpected(ran.error());
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::predictionFailed, failure.what()));
    }

    // Every update is checked before any is written, so a refused one leaves the state whole.
    std::vector<std::int64_t> offsets(layout.size(), 0);
    for (std::size_t j = 0; j < plan->outputs.size(); ++j) {
        const std::ptrdiff_t b = plan->outputBuffer[j];
        if (b < 0 || !plan->outputs[j]) continue;
        const MLMultiArray& array = *plan->outputs[j];
        const MLState::Buffer& buffer = state.m_buffers[static_cast<std::size_t>(b)];
        const MLStateDescription& described = buffer.description;
        const auto& shape = array.shape();
        if (described.offsetInput.empty()) {
            if (array.count() != buffer.current->count())
                return std::unexpected(error(MLModelError::Kind::outputMismatch,
                                             described.output + " has shape " + shapeText(shape) + "; the state "
                                                 + described.name + " has " + shapeText(described.shape)));
            continue;
        }
        const std::ptrdiff_t f = plan->offsetFeature[static_cast<std::size_t>(b)];
        const auto offset = offsetOf(f < 0 ? nullptr : plan->declared[static_cast<std::size_t>(f)].get(), described);
        if (!offset) return std::unexpected(offset.error());
        const auto axis = static_cast<std::size_t>(described.axis);
        bool fits = shape.size() == described.shape.size();
        for (std::size_t d = 0; fits && d < shape.size(); ++d) fits = d == axis || shape[d] == described.shape[d];
        if (!fits)
            return std::unexpected(error(MLModelError::Kind::outputMismatch,
                                         described.output + " has shape " + shapeText(shape)
                                             + ", which does not fit the state " + described.name));
        if (*offset + shape[axis] > described.shape[axis])
            return std::unexpected(error(MLModelError::Kind::predictionFailed,
                                         described.name + ": " + std::to_string(shape[axis]) + " positions at "
                                             + std::to_string(*offset) + " exceed its "
                                             + std::to_string(described.shape[axis])));
        offsets[static_cast<std::size_t>(b)] = *offset;
    }
    for (std::size_t j = 0; j < plan->outputs.size(); ++j) {
        const std::ptrdiff_t b = plan->outputBuffer[j];
        if (b < 0 || !plan->outputs[j]) continue;
        MLState::Buffer& buffer = state.m_buffers[static_cast<std::size_t>(b)];
        const MLStateDescription& described = buffer.description;
        MLMultiArray::Pointer array = std::move(plan->outputs[j]);
        if (!array->isContiguous() || array->hasNegativeStrides()) {
            auto dense = MLMultiArray::make(array->shape(), array->dataType());
            if (!dense) return std::unexpected(dense.error());
            (*dense)->copyData(*array);
            array = std::move(*dense);
        }
        if (described.offsetInput.empty()) {
            if (array == buffer.spare) std::swap(buffer.current, buffer.spare);
            else copyElements(*array, 0, *buffer.current, 0, array->count());
            continue;
        }
        // Only the new positions move: one run of rows per index before the axis.
        const auto axis = static_cast<std::size_t>(described.axis);
        std::int64_t outer = 1;
        for (std::size_t d = 0; d < axis; ++d) outer *= described.shape[d];
        std::int64_t inner = 1;
        for (std::size_t d = axis + 1; d < described.shape.size(); ++d) inner *= described.shape[d];
        const std::int64_t rows = array->shape()[axis];
        const std::int64_t capacity = described.shape[axis];
        const std::int64_t offset = offsets[static_cast<std::size_t>(b)];
        for (std::int64_t o = 0; o < outer; ++o)
            copyElements(*array, o * rows * inner, *buffer.current, (o * capacity + offset) * inner, rows * inner);
        // From now on the runtime writes this output's rows straight into an array of that shape.
        if (!plan->rowBackings[j]) {
            auto rows = MLMultiArray::make(array->shape(), array->dataType());
            if (rows) plan->rowBackings[j] = std::move(*rows);
        }
    }

    std::map<std::string, MLFeatureValue, std::less<>> outputs;
    for (std::size_t j = 0; j < plan->outputs.size(); ++j) {
        if (plan->outputBuffer[j] >= 0 || !plan->outputs[j]) continue;
        auto value = delivered(description, plan->outputNames[j], std::move(plan->outputs[j]), options);
        if (!value) return std::unexpected(value.error());
        outputs.emplace(plan->outputNames[j], MLFeatureValue::fromMultiArray(std::move(*value)));
    }
    for (auto& array : plan->outputs) array.reset();
    for (auto& array : plan->declared) array.reset();
    return finished(description, std::move(outputs));
}

std::expected<std::unique_ptr<MLProgram::Slots>, MLModelError>
MLProgram::bindSlots(std::span<const std::string> inputNames, std::span<const std::string> outputNames) const
{
    auto slots = std::make_unique<NamedSlots>();
    slots->inputs.assign(inputNames.begin(), inputNames.end());
    slots->outputs.assign(outputNames.begin(), outputNames.end());
    return slots;
}

std::expected<void, MLModelError> MLProgram::runSlots(Slots& slots, std::span<const MLMultiArray::Pointer> inputs,
                                                      std::span<MLMultiArray::Pointer> outputs,
                                                      std::span<const MLMultiArray::Pointer> backings) const
{
    const auto& named = static_cast<const NamedSlots&>(slots);
    Arrays given;
    for (std::size_t i = 0; i < named.inputs.size() && i < inputs.size(); ++i) {
        if (inputs[i]) given.emplace(named.inputs[i], inputs[i]);
    }
    MLProgram::Arrays written;
    for (std::size_t i = 0; i < named.outputs.size() && i < backings.size(); ++i) {
        if (backings[i]) written.emplace(named.outputs[i], backings[i]);
    }
    auto produced = run(given, written);
    if (!produced) return std::unexpected(produced.error());
    for (std::size_t i = 0; i < named.outputs.size() && i < outputs.size(); ++i) {
        const auto found = produced->find(named.outputs[i]);
        outputs[i] = found == produced->end() ? nullptr : std::move(found->second);
    }
    return {};
}

struct MLBoundPrediction::Impl {
    const MLProgram* program = nullptr;
    std::vector<const MLFeatureDescription*> inputs;  // the declared feature of each input, in order
    std::vector<const MLFeatureDescription*> outputs;  // null for an output the description does not name
    std::vector<std::string> outputNames;
    std::unique_ptr<MLProgram::Slots> slots;
};

MLBoundPrediction::MLBoundPrediction(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
MLBoundPrediction::MLBoundPrediction(MLBoundPrediction&&) noexcept = default;
MLBoundPrediction& MLBoundPrediction::operator=(MLBoundPrediction&&) noexcept = default;
MLBoundPrediction::~MLBoundPrediction() = default;

std::expected<MLBoundPrediction, MLModelError> MLModel::bind(std::vector<std::string> inputNames,
                                                             std::vector<std::string> outputNames) const
{
    const MLModelDescription& description = m_impl->description;
    if (!description.states.empty())
        return std::unexpected(error(MLModelError::Kind::invalidDescription, "the model keeps state"));
    auto impl = std::make_unique<MLBoundPrediction::Impl>();
    impl->program = m_impl->program.get();
    for (const std::string& name : inputNames) {
        const MLFeatureDescription* feature = description.input(name);
        if (!feature) return std::unexpected(error(MLModelError::Kind::inputMismatch, name + " is not an input of the model"));
        impl->inputs.push_back(feature);
    }
    for (const MLFeatureDescription& feature : description.inputs) {
        if (!feature.isOptional && std::find(inputNames.begin(), inputNames.end(), feature.name) == inputNames.end())
            return std::unexpected(error(MLModelError::Kind::missingInput, feature.name));
    }
    // As with prediction(), an output the description does not name comes typed after the tensor.
    for (const std::string& name : outputNames) impl->outputs.push_back(description.output(name));
    auto slots = m_impl->program->bindSlots(inputNames, outputNames);
    if (!slots) return std::unexpected(slots.error());
    impl->slots = std::move(*slots);
    impl->outputNames = std::move(outputNames);
    return MLBoundPrediction(std::move(impl));
}

std::expected<void, MLModelError> MLBoundPrediction::run(std::span<const MLMultiArray::Pointer> inputs,
                                                         std::span<MLMultiArray::Pointer> outputs,
                                                         std::span<const MLMultiArray::Pointer> backings)
{
    const PredictionTimer timer;
    const Impl& bound = *m_impl;
    if (inputs.size() != bound.inputs.size() || outputs.size() != bound.outputs.size())
        return std::unexpected(error(MLModelError::Kind::inputMismatch,
                                     std::to_string(inputs.size()) + " inputs and " + std::to_string(outputs.size())
                                         + " outputs given for " + std::to_string(bound.inputs.size()) + " and "
                                         + std::to_string(bound.outputs.size()) + " bound"));
    if (!backings.empty() && backings.size() != outputs.size())
        return std::unexpected(error(MLModelError::Kind::inputMismatch,
                                     std::to_string(backings.size()) + " backings given for "
                                         + std::to_string(outputs.size()) + " outputs"));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const MLFeatureDescription& feature = *bound.inputs[i];
        if (!inputs[i]) {
            if (feature.isOptional) continue;
            return std::unexpected(error(MLModelError::Kind::missingInput, feature.name));
        }
        if (!feature.accepts(inputs[i]->shape())) {
            const std::string expected
                = feature.enumeratedShapes.empty() ? shapeText(feature.shape) : "one of its enumerated shapes";
            return std::unexpected(
                error(MLModelError::Kind::inputMismatch,
                      feature.name + " has shape " + shapeText(inputs[i]->shape()) + "; the model takes " + expected));
        }
    }
    for (std::size_t j = 0; j < outputs.size(); ++j) outputs[j] = nullptr;
    try {
        if (auto ran = bound.program->runSlots(*bound.slots, inputs, outputs, backings); !ran) return ran;
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::predictionFailed, failure.what()));
    }
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        const MLFeatureDescription* feature = bound.outputs[j];
        MLMultiArray::Pointer& value = outputs[j];
        if (!value) {
            if (feature && feature->isOptional) continue;
            return std::unexpected(error(MLModelError::Kind::outputMismatch, bound.outputNames[j] + " was not produced"));
        }
        if (!backings.empty() && backings[j]) {
            // A backing takes the output whatever its type, as with prediction().
            const MLMultiArray::Pointer& backing = backings[j];
            if (backing == value) continue;
            if (backing->shape() != value->shape()) {
                return std::unexpected(error(MLModelError::Kind::outputMismatch,
                                             bound.outputNames[j] + " has shape " + shapeText(value->shape())
                                                 + "; its backing has " + shapeText(backing->shape())));
            }
            backing->copyData(*value);
            value = backing;
            continue;
        }
        if (feature && value->dataType() != feature->dataType) {
            auto converted = MLMultiArray::make(value->shape(), feature->dataType);
            if (!converted) return std::unexpected(converted.error());
            (*converted)->copyData(*value);
            value = std::move(*converted);
        }
    }
    return {};
}

}  // namespace vocalbrook
