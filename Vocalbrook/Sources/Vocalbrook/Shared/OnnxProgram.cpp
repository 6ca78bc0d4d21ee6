#include "OnnxProgram.h"
#include "OnnxSessionOptions.h"

#include "AppLogger.h"

// The only place in the package that sees ONNX Runtime.
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace {

MLModelError onnxError(MLModelError::Kind kind, std::string detail)
{
    return MLModelError{kind, std::move(detail)};
}

// The runtime's failures reach the caller as the layer's error with the same text, so its own
// error lines are kept at info level; its warnings stay warnings.
void logFromRuntime(void*, OrtLoggingLevel severity, const char*, const char*, const char*, const char* message)
{
    AppLogger::Level level = AppLogger::Level::warning;
    if (severity == ORT_LOGGING_LEVEL_ERROR) level = AppLogger::Level::info;
    if (severity == ORT_LOGGING_LEVEL_FATAL) level = AppLogger::Level::fault;
    AppLogger("ONNXRuntime").log(level, message);
}

// One runtime environment per process: ONNX Runtime allows no second one. It holds no state of
// ours, only the runtime's logging set-up.
Ort::Env& runtimeEnvironment()
{
    static Ort::Env environment(ORT_LOGGING_LEVEL_WARNING, "Vocalbrook", logFromRuntime, nullptr);
    return environment;
}

const Ort::MemoryInfo& cpuMemory()
{
    static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    return memory;
}

using ElementType = ONNXTensorElementDataType;

// The graph type an array of ours hands over without conversion.
ElementType elementTypeOf(MLMultiArrayDataType type)
{
    switch (type) {
    case MLMultiArrayDataType::float16: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
    case MLMultiArrayDataType::float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case MLMultiArrayDataType::float64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    case MLMultiArrayDataType::int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    }
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

std::optional<MLMultiArrayDataType> arrayTypeOf(ElementType type)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return MLMultiArrayDataType::float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return MLMultiArrayDataType::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return MLMultiArrayDataType::float64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return MLMultiArrayDataType::int32;
    default: return std::nullopt;
    }
}

// Integer and boolean types have no array type of their own: they become int32.
bool isConvertibleToInt32(ElementType type)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return true;
    default: return false;
    }
}

std::size_t sizeOf(ElementType type)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return 1;
    default: return 0;
    }
}

std::string typeName(ElementType type)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
    default: return "element type " + std::to_string(static_cast<int>(type));
    }
}

template <class T>
void storeAs(std::byte* out, std::size_t index, T value)
{
    std::memcpy(out + index * sizeof(T), &value, sizeof(T));
}

// Integers drop the fraction and saturate, as the array's own int32 writes do.
template <class T>
T integerOf(double value)
{
    if (std::isnan(value)) return 0;
    const double rounded = std::trunc(value);
    // Compared as doubles: the largest int64 is not one, and a cast beyond it is undefined.
    if (rounded >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    return static_cast<T>(rounded);
}

void writeElement(std::byte* out, std::size_t index, ElementType type, double value)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: storeAs(out, index, static_cast<float>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
        storeAs(out, index, floatToHalf(static_cast<float>(value)));
        return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: storeAs(out, index, value); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: storeAs(out, index, integerOf<std::int64_t>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: storeAs(out, index, integerOf<std::int32_t>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: storeAs(out, index, integerOf<std::int16_t>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: storeAs(out, index, integerOf<std::int8_t>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: storeAs(out, index, integerOf<std::uint16_t>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: storeAs(out, index, integerOf<std::uint8_t>(value)); return;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: storeAs(out, index, static_cast<std::uint8_t>(value != 0.0)); return;
    default: return;
    }
}

template <class T>
double loadAs(const std::byte* data, std::size_t index)
{
    T value;
    std::memcpy(&value, data + index * sizeof(T), sizeof(T));
    return static_cast<double>(value);
}

double readElement(const std::byte* data, std::size_t index, ElementType type)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return loadAs<std::int64_t>(data, index);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return loadAs<std::int16_t>(data, index);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return loadAs<std::int8_t>(data, index);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return loadAs<std::uint16_t>(data, index);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return loadAs<std::uint8_t>(data, index);
    default: return 0.0;
    }
}

bool isDense(const MLMultiArray& array)
{
    return array.isContiguous() && !array.hasNegativeStrides();
}

// The commonest conversions without going through doubles.
bool convertDense(const MLMultiArray& array, ElementType type, std::byte* out)
{
    const auto count = static_cast<std::size_t>(array.count());
    if (array.dataType() == MLMultiArrayDataType::int32 && type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        const auto* in = static_cast<const std::int32_t*>(array.dataPointer());
        for (std::size_t i = 0; i < count; ++i) storeAs(out, i, static_cast<std::int64_t>(in[i]));
        return true;
    }
    if (array.dataType() == MLMultiArrayDataType::float32 && type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        const auto* in = static_cast<const float*>(array.dataPointer());
        for (std::size_t i = 0; i < count; ++i) storeAs(out, i, floatToHalf(in[i]));
        return true;
    }
    if (array.dataType() == MLMultiArrayDataType::float16 && type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        const auto* in = static_cast<const std::uint16_t*>(array.dataPointer());
        for (std::size_t i = 0; i < count; ++i) storeAs(out, i, halfToFloat(in[i]));
        return true;
    }
    return false;
}

struct Port {
    std::string graphName;
    std::string featureName;
    ElementType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::vector<std::int64_t> shape;  // -1 where the graph leaves a size open
    bool isFixed() const
    {
        return std::none_of(shape.begin(), shape.end(), [](std::int64_t size) { return size < 0; });
    }
};

std::vector<Port> portsOf(const Ort::Session& session, bool inputs, const std::map<std::string, std::string>& toGraph)
{
    Ort::AllocatorWithDefaultOptions allocator;
    const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
    std::vector<Port> ports;
    for (std::size_t i = 0; i < count; ++i) {
        Port port;
        port.graphName
            = (inputs ? session.GetInputNameAllocated(i, allocator) : session.GetOutputNameAllocated(i, allocator)).get();
        port.featureName = port.graphName;
        for (const auto& [feature, graph] : toGraph) {
            if (graph == port.graphName) port.featureName = feature;
        }
        const Ort::TypeInfo info = inputs ? session.GetInputTypeInfo(i) : session.GetOutputTypeInfo(i);
        if (info.GetONNXType() == ONNX_TYPE_TENSOR) {
            const auto tensor = info.GetTensorTypeAndShapeInfo();
            port.type = tensor.GetElementType();
            port.shape = tensor.GetShape();
        }
        ports.push_back(std::move(port));
    }
    return ports;
}


// The runtime's tensor for `array` at `port`: over the array's own memory when it lies as the
// graph takes it, else converted into the memory `allocate(bytes)` gives, which must outlive
// the run.
template <class Allocate>
Ort::Value tensorFor(const Port& port, const MLMultiArray& array, Allocate&& allocate)
{
    // A graph scalar takes a one-element array. The runtime copies the shape it is given.
    const std::int64_t* shape = array.shape().data();
    std::size_t rank = array.shape().size();
    if (port.shape.empty() && array.count() == 1) rank = 0;
    const auto count = static_cast<std::size_t>(array.count());
    if (elementTypeOf(array.dataType()) == port.type && isDense(array) && count > 0) {
        return Ort::Value::CreateTensor(cpuMemory(), array.dataPointer(), count * array.elementSize(), shape, rank,
                                        port.type);
    }
    std::byte* buffer = allocate(std::max<std::size_t>(count * sizeOf(port.type), 1));
    if (elementTypeOf(array.dataType()) == port.type) {
        // Padded rows or negative strides: copied dense, element by element.
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(buffer + i * array.elementSize(),
                        static_cast<const std::byte*>(array.dataPointer())
                            + array.elementOffset(static_cast<std::int64_t>(i))
                                  * static_cast<std::int64_t>(array.elementSize()),
                        array.elementSize());
        }
    } else if (!isDense(array) || !convertDense(array, port.type, buffer)) {
        for (std::size_t i = 0; i < count; ++i) writeElement(buffer, i, port.type, array[static_cast<std::int64_t>(i)]);
    }
    return Ort::Value::CreateTensor(cpuMemory(), buffer, count * sizeOf(port.type), shape, rank, port.type);
}

// A graph output as one of our arrays: over the runtime's memory, which the array keeps alive,
// or converted to int32.
std::expected<MLMultiArray::Pointer, MLModelError> arrayOf(const Port& port, Ort::Value&& produced)
{
    auto value = std::make_shared<Ort::Value>(std::move(produced));
    if (!value->IsTensor()) {
        return std::unexpected(onnxError(MLModelError::Kind::predictionFailed, port.graphName + " is not a tensor"));
    }
    const auto info = value->GetTensorTypeAndShapeInfo();
    const ElementType type = info.GetElementType();
    std::vector<std::int64_t> shape = info.GetShape();
    if (shape.empty()) shape = {1};  // a scalar comes back as one element
    if (const auto arrayType = arrayTypeOf(type)) {
        void* data = value->GetTensorMutableRawData();
        std::vector<std::int64_t> strides = MLMultiArray::contiguousStrides(shape);
        return MLMultiArray::view(std::shared_ptr<void>(value, data), data, std::move(shape), *arrayType,
                                  std::move(strides));
    }
    if (isConvertibleToInt32(type)) {
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
        if (!array) return std::unexpected(array.error());
        const auto* data = static_cast<const std::byte*>(value->GetTensorRawData());
        auto* out = static_cast<std::int32_t*>((*array)->dataPointer());
        const std::size_t count = info.GetElementCount();
        for (std::size_t k = 0; k < count; ++k) out[k] = integerOf<std::int32_t>(readElement(data, k, type));
        return array;
    }
    return std::unexpected(
        onnxError(MLModelError::Kind::predictionFailed, port.graphName + " holds " + typeName(type) + ", not numbers"));
}

struct OnnxSlots final : MLProgram::Slots {
    std::vector<std::size_t> sourceOfInput;  // per graph input: the caller's input index
    std::vector<std::size_t> outputPorts;  // per output asked for: the graph output's index
    std::vector<const char*> outputNames;
    std::vector<std::vector<std::byte>> buffers;  // per graph input, for conversions
    std::vector<Ort::Value> inputValues;  // per graph input
    // The array an input's value lies over, held so that the next call passing it reuses the value.
    std::vector<MLMultiArray::Pointer> heldInputs;
    std::vector<Ort::Value> outputValues;  // per output asked for
    std::vector<MLMultiArray::Pointer> heldBackings;  // the backing an output's value lies over
};

// True when the runtime takes the array's own memory as it lies.
bool handsOverDirectly(const Port& port, const MLMultiArray& array)
{
    return elementTypeOf(array.dataType()) == port.type && isDense(array) && array.count() > 0;
}


}  // namespace

struct OnnxProgram::Impl {
    Ort::Session session{nullptr};
    std::vector<Port> inputs;
    std::vector<Port> outputs;
    std::vector<const char*> inputNames;
    std::vector<const char*> outputNames;
};

OnnxProgram::OnnxProgram(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }

std::expected<void, MLModelError> OnnxProgram::writeOptimised(const std::filesystem::path& graphFile,
                                                              const std::filesystem::path& optimisedFile)
{
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_BASIC);
        options.SetOptimizedModelFilePath(optimisedFile.c_str());
        const Ort::Session session(runtimeEnvironment(), graphFile.c_str(), options);
    } catch (const std::exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::loadFailed, failure.what()));
    }
    return {};
}
std::expected<std::map<std::string, std::string>, MLModelError>
OnnxProgram::customMetadata(const std::filesystem::path& graphFile)
{
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_DISABLE_ALL);
        const Ort::Session session(runtimeEnvironment(), graphFile.c_str(), options);
        const Ort::ModelMetadata metadata = session.GetModelMetadata();
        Ort::AllocatorWithDefaultOptions allocator;
        std::map<std::string, std::string> entries;
        for (const auto& key : metadata.GetCustomMetadataMapKeysAllocated(allocator)) {
            auto value = metadata.LookupCustomMetadataMapAllocated(key.get(), allocator);
            entries.emplace(key.get(), value ? value.get() : "");
        }
        return entries;
    } catch (const std::exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::loadFailed, failure.what()));
    }
}

OnnxProgram::~OnnxProgram() = default;

Ort::SessionOptions onnxSessionOptions(int intraOpThreads)
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(std::max(1, intraOpThreads));
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Idle pool threads sleep instead of spinning: several models predict side by side.
    options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
    // Chunk workers run one shared session at once, and the session's arena serves every
    // allocation of every run under one lock; the C heap keeps a cache per thread instead. The
    // arena also holds on to its peak for the session's life. Memory patterns need the arena.
    options.DisableCpuMemArena();
    options.DisableMemPattern();
    return options;
}

std::expected<std::unique_ptr<OnnxProgram>, MLModelError>
OnnxProgram::load(const std::filesystem::path& graphFile, std::map<std::string, std::string> graphNames,
                  int intraOpThreads)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->session = Ort::Session(runtimeEnvironment(), graphFile.c_str(), onnxSessionOptions(intraOpThreads));
        impl->inputs = portsOf(impl->session, true, graphNames);
        impl->outputs = portsOf(impl->session, false, graphNames);
    } catch (const Ort::Exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::loadFailed, failure.what()));
    } catch (const std::exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::loadFailed, failure.what()));
    }
    for (const auto& [feature, graph] : graphNames) {
        const auto named = [&](const Port& port) { return port.graphName == graph; };
        if (std::none_of(impl->inputs.begin(), impl->inputs.end(), named)
            && std::none_of(impl->outputs.begin(), impl->outputs.end(), named)) {
            return std::unexpected(onnxError(MLModelError::Kind::invalidDescription,
                                         feature + " is mapped to " + graph + ", which the graph does not have"));
        }
    }
    for (const Port& port : impl->inputs) {
        if (!arrayTypeOf(port.type) && !isConvertibleToInt32(port.type)) {
            return std::unexpected(onnxError(MLModelError::Kind::loadFailed,
                                         "the graph's input " + port.graphName + " takes " + typeName(port.type)));
        }
        impl->inputNames.push_back(port.graphName.c_str());
    }
    for (const Port& port : impl->outputs) impl->outputNames.push_back(port.graphName.c_str());
    return std::unique_ptr<OnnxProgram>(new OnnxProgram(std::move(impl)));
}

std::vector<std::string> OnnxProgram::inputFeatureNames() const
{
    std::vector<std::string> names;
    for (const Port& port : m_impl->inputs) names.push_back(port.featureName);
    return names;
}

std::vector<std::string> OnnxProgram::outputFeatureNames() const
{
    std::vector<std::string> names;
    for (const Port& port : m_impl->outputs) names.push_back(port.featureName);
    return names;
}

namespace {

bool overlaps(const MLMultiArray& backing, const MLMultiArray::Pointer& input)
{
    if (!input || input->count() == 0) return false;
    const auto* begin = static_cast<const std::byte*>(backing.dataPointer());
    const auto* end = begin + backing.byteLength();
    const auto* inputBegin = static_cast<const std::byte*>(input->dataPointer());
    const auto* inputEnd = inputBegin + input->byteLength();
    return begin < inputEnd && inputBegin < end;
}

bool sharesMemory(const MLMultiArray& backing, const MLProgram::Arrays& inputs)
{
    return std::any_of(inputs.begin(), inputs.end(), [&](const auto& input) { return overlaps(backing, input.second); });
}

bool sharesMemory(const MLMultiArray& backing, std::span<const MLMultiArray::Pointer> inputs)
{
    return std::any_of(inputs.begin(), inputs.end(), [&](const auto& input) { return overlaps(backing, input); });
}

// The runtime writes straight into a backing only when the graph promises its shape, and never
// into memory it also reads: a cache given as both input and output of one run gets its own
// output first and is copied into the backing after the run.
template <class Inputs>
bool writesInPlace(const Port& port, const MLMultiArray& backing, const Inputs& inputs)
{
    return port.isFixed() && backing.shape() == port.shape && elementTypeOf(backing.dataType()) == port.type
        && isDense(backing) && backing.count() > 0 && !sharesMemory(backing, inputs);
}

Ort::Value tensorOver(const Port& port, const MLMultiArray& array)
{
    return Ort::Value::CreateTensor(cpuMemory(), array.dataPointer(),
                                    static_cast<std::size_t>(array.count()) * array.elementSize(), port.shape.data(),
                                    port.shape.size(), port.type);
}

}  // namespace

std::expected<MLProgram::Arrays, MLModelError> OnnxProgram::run(const Arrays& inputs,
                                                                const Arrays& outputBackings) const
{
    try {
        std::vector<Ort::Value> inputValues;
        inputValues.reserve(m_impl->inputs.size());
        std::vector<std::unique_ptr<std::byte[]>> converted;  // live until the run returns
        converted.reserve(m_impl->inputs.size());
        for (const Port& port : m_impl->inputs) {
            const auto found = inputs.find(port.featureName);
            if (found == inputs.end() || !found->second) {
                return std::unexpected(onnxError(MLModelError::Kind::missingInput, port.featureName));
            }
            inputValues.push_back(tensorFor(port, *found->second, [&](std::size_t bytes) {
                // Every element is written: no zeroing first.
                return converted.emplace_back(std::make_unique_for_overwrite<std::byte[]>(bytes)).get();
            }));
        }

        std::vector<Ort::Value> outputValues;
        outputValues.reserve(m_impl->outputs.size());
        // Only a call with backings can bind outputs: the common call allocates nothing for it.
        std::vector<MLMultiArray::Pointer> bound(outputBackings.empty() ? 0 : m_impl->outputs.size());
        for (std::size_t i = 0; i < m_impl->outputs.size(); ++i) {
            const Port& port = m_impl->outputs[i];
            const auto backing = outputBackings.find(port.featureName);
            if (!bound.empty() && backing != outputBackings.end() && backing->second
                && writesInPlace(port, *backing->second, inputs)) {
                outputValues.push_back(tensorOver(port, *backing->second));
                bound[i] = backing->second;
            } else {
                outputValues.emplace_back(nullptr);
            }
        }

        m_impl->session.Run(Ort::RunOptions{nullptr}, m_impl->inputNames.data(), inputValues.data(),
                            inputValues.size(), m_impl->outputNames.data(), outputValues.data(),
                            outputValues.size());

        Arrays outputs;
        for (std::size_t i = 0; i < m_impl->outputs.size(); ++i) {
            const Port& port = m_impl->outputs[i];
            if (!bound.empty() && bound[i]) {
                outputs.emplace(port.featureName, bound[i]);
                continue;
            }
            auto array = arrayOf(port, std::move(outputValues[i]));
            if (!array) return std::unexpected(array.error());
            outputs.emplace(port.featureName, std::move(*array));
        }
        return outputs;
    } catch (const Ort::Exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::predictionFailed, failure.what()));
    } catch (const std::exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::predictionFailed, failure.what()));
    }
}

std::expected<std::unique_ptr<MLProgram::Slots>, MLModelError>
OnnxProgram::bindSlots(std::span<const std::string> inputNames, std::span<const std::string> outputNames) const
{
    auto slots = std::make_unique<OnnxSlots>();
    for (const Port& port : m_impl->inputs) {
        const auto found = std::find(inputNames.begin(), inputNames.end(), port.featureName);
        if (found == inputNames.end()) {
            return std::unexpected(onnxError(MLModelError::Kind::missingInput, port.featureName));
        }
        slots->sourceOfInput.push_back(static_cast<std::size_t>(found - inputNames.begin()));
    }
    for (const std::string& name : outputNames) {
        const auto found = std::find_if(m_impl->outputs.begin(), m_impl->outputs.end(),
                                        [&](const Port& port) { return port.featureName == name; });
        if (found == m_impl->outputs.end()) {
            return std::unexpected(onnxError(MLModelError::Kind::outputMismatch, name + " is not an output of the graph"));
        }
        slots->outputPorts.push_back(static_cast<std::size_t>(found - m_impl->outputs.begin()));
        slots->outputNames.push_back(found->graphName.c_str());
    }
    slots->buffers.resize(m_impl->inputs.size());
    return slots;
}

std::expected<void, MLModelError> OnnxProgram::runSlots(Slots& slots, std::span<const MLMultiArray::Pointer> inputs,
                                                        std::span<MLMultiArray::Pointer> outputs,
                                                        std::span<const MLMultiArray::Pointer> backings) const
{
    auto& bound = static_cast<OnnxSlots&>(slots);
    const std::size_t inputCount = m_impl->inputs.size();
    const std::size_t outputCount = bound.outputPorts.size();
    if (bound.inputValues.size() != inputCount) {
        bound.inputValues.clear();
        for (std::size_t i = 0; i < inputCount; ++i) bound.inputValues.emplace_back(nullptr);
        bound.heldInputs.assign(inputCount, nullptr);
    }
    if (bound.outputValues.size() != outputCount) {
        bound.outputValues.clear();
        for (std::size_t j = 0; j < outputCount; ++j) bound.outputValues.emplace_back(nullptr);
        bound.heldBackings.assign(outputCount, nullptr);
    }
    try {
        for (std::size_t i = 0; i < inputCount; ++i) {
            const Port& port = m_impl->inputs[i];
            const std::size_t source = bound.sourceOfInput[i];
            if (source >= inputs.size() || !inputs[source]) {
                return std::unexpected(onnxError(MLModelError::Kind::missingInput, port.featureName));
            }
            const MLMultiArray::Pointer& array = inputs[source];
            // The same array as last call: its memory and shape have not moved, the value still fits.
            if (array == bound.heldInputs[i]) continue;
            bound.heldInputs[i].reset();
            bound.inputValues[i] = tensorFor(port, *array, [&](std::size_t bytes) {
                std::vector<std::byte>& buffer = bound.buffers[i];
                if (buffer.size() < bytes) buffer.resize(bytes);
                return buffer.data();
            });
            // A converted input is converted again on every call.
            if (handsOverDirectly(port, *array)) bound.heldInputs[i] = array;
        }
        for (std::size_t j = 0; j < outputCount; ++j) {
            const Port& port = m_impl->outputs[bound.outputPorts[j]];
            const MLMultiArray::Pointer* backing = j < backings.size() && backings[j] ? &backings[j] : nullptr;
            if (backing && writesInPlace(port, **backing, inputs)) {
                if (*backing == bound.heldBackings[j]) continue;
                bound.outputValues[j] = tensorOver(port, **backing);
                bound.heldBackings[j] = *backing;
            } else {
                bound.outputValues[j] = Ort::Value(nullptr);
                bound.heldBackings[j].reset();
            }
        }
        m_impl->session.Run(Ort::RunOptions{nullptr}, m_impl->inputNames.data(), bound.inputValues.data(),
                            bound.inputValues.size(), bound.outputNames.data(), bound.outputValues.data(),
                            bound.outputValues.size());
        for (std::size_t j = 0; j < outputCount && j < outputs.size(); ++j) {
            if (bound.heldBackings[j]) {
                outputs[j] = bound.heldBackings[j];
                continue;
            }
            auto array = arrayOf(m_impl->outputs[bound.outputPorts[j]], std::move(bound.outputValues[j]));
            bound.outputValues[j] = Ort::Value(nullptr);
            if (!array) return std::unexpected(array.error());
            outputs[j] = std::move(*array);
        }
        return {};
    } catch (const Ort::Exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::predictionFailed, failure.what()));
    } catch (const std::exception& failure) {
        return std::unexpected(onnxError(MLModelError::Kind::predictionFailed, failure.what()));
    }
}

}  // namespace vocalbrook
