#include "MLModel.h"

// The only place in the package that sees libtorch.
#include <ATen/Parallel.h>
#include <torch/script.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

MLModelError error(MLModelError::Kind kind, std::string detail)
{
    return MLModelError{kind, std::move(detail)};
}

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

int defaultThreadLimit()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

struct ThreadSettings {
    std::mutex lock;
    int limit = defaultThreadLimit();
    int applied = 0;
    bool interOpSet = false;
};

ThreadSettings& threadSettings()
{
    static ThreadSettings settings;
    return settings;
}

void applyThreadLimit()
{
    ThreadSettings& settings = threadSettings();
    const std::lock_guard guard(settings.lock);
    if (!settings.interOpSet) {
        settings.interOpSet = true;
        try {
            at::set_num_interop_threads(1);  // forward() runs on the caller's thread
        } catch (const c10::Error&) {
            // Someone started the inter-op pool before us; its size stays.
        }
    }
    if (settings.applied == settings.limit) return;
    at::set_num_threads(settings.limit);
    settings.applied = settings.limit;
}

c10::ScalarType scalarTypeOf(MLMultiArrayDataType type)
{
    switch (type) {
    case MLMultiArrayDataType::float16: return at::kHalf;
    case MLMultiArrayDataType::float32: return at::kFloat;
    case MLMultiArrayDataType::float64: return at::kDouble;
    case MLMultiArrayDataType::int32: return at::kInt;
    }
    return at::kFloat;
}

MLMultiArrayDataType arrayTypeOf(c10::ScalarType type)
{
    switch (type) {
    case at::kHalf: return MLMultiArrayDataType::float16;
    case at::kDouble: return MLMultiArrayDataType::float64;
    case at::kInt:
    case at::kLong:
    case at::kShort:
    case at::kChar:
    case at::kByte:
    case at::kBool: return MLMultiArrayDataType::int32;
    default: return MLMultiArrayDataType::float32;
    }
}

// The array as a tensor of the wanted type. Positive strides are handed over without a copy;
// negative strides, which libtorch cannot express, are copied into a dense tensor first.
at::Tensor tensorOf(const MLMultiArray& array, c10::ScalarType wanted)
{
    const auto own = scalarTypeOf(array.dataType());
    if (array.count() == 0) return torch::zeros(array.shape(), torch::TensorOptions().dtype(wanted));
    if (!array.hasNegativeStrides()) {
        at::Tensor borrowed
            = torch::from_blob(array.dataPointer(), array.shape(), array.strides(), torch::TensorOptions().dtype(own));
        // A converted or copied tensor owns its memory; a borrowed one must not outlive the call.
        return own == wanted ? borrowed : borrowed.to(wanted);
    }
    at::Tensor dense = torch::empty(array.shape(), torch::TensorOptions().dtype(at::kDouble));
    double* out = dense.data_ptr<double>();
    for (std::int64_t i = 0; i < array.count(); ++i) out[i] = array[i];
    return dense.to(wanted);
}

std::expected<MLMultiArray::Pointer, MLModelError> arrayOf(const at::Tensor& output, MLMultiArrayDataType type,
                                                           const MLMultiArray::Pointer& backing,
                                                           const std::string& name)
{
    at::Tensor tensor = output.detach().to(scalarTypeOf(type)).contiguous();
    std::vector<std::int64_t> shape(tensor.sizes().begin(), tensor.sizes().end());
    if (shape.empty()) shape = {1};  // a scalar comes back as one element
    const auto bytes = static_cast<std::size_t>(tensor.numel()) * elementSize(type);
    if (backing) {
        if (backing->shape() != shape) {
            return std::unexpected(
                error(MLModelError::Kind::outputMismatch,
                      name + " has shape " + shapeText(shape) + "; its backing has " + shapeText(backing->shape())));
        }
        if (backing->dataType() == type && backing->isContiguous() && !backing->hasNegativeStrides()) {
            if (bytes > 0) std::memcpy(backing->dataPointer(), tensor.data_ptr(), bytes);
        } else {
            const at::Tensor values = tensor.to(at::kDouble);
            const double* data = values.data_ptr<double>();
            for (std::int64_t i = 0; i < backing->count(); ++i) backing->setValue(i, data[i]);
        }
        return backing;
    }
    auto array = MLMultiArray::make(shape, type);
    if (!array) return std::unexpected(array.error());
    if (bytes > 0) std::memcpy((*array)->dataPointer(), tensor.data_ptr(), bytes);
    return array;
}

std::expected<std::string, MLModelError> readFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::unexpected(error(MLModelError::Kind::invalidDescription, "unreadable"));
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace

struct MLModel::Impl {
    fs::path folder;
    MLModelConfiguration configuration;
    MLModelDescription description;
    mutable torch::jit::Module module;
};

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

void MLModel::setIntraOpThreadLimit(int threads)
{
    ThreadSettings& settings = threadSettings();
    const std::lock_guard guard(settings.lock);
    settings.limit = std::max(1, threads);
}

int MLModel::intraOpThreadLimit()
{
    ThreadSettings& settings = threadSettings();
    const std::lock_guard guard(settings.lock);
    return settings.limit;
}

std::expected<std::shared_ptr<MLModel>, MLModelError> MLModel::load(const fs::path& compiledModelFolder,
                                                                    const MLModelConfiguration& configuration)
{
    std::error_code ignored;
    if (!fs::is_directory(compiledModelFolder, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFolderMissing, compiledModelFolder.filename().string()));
    }
    const fs::path descriptionPath = compiledModelFolder / descriptionFileName;
    const fs::path programPath = compiledModelFolder / programFileName;
    if (!fs::is_regular_file(descriptionPath, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(descriptionFileName)));
    }
    if (!fs::is_regular_file(programPath, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(programFileName)));
    }
    const auto text = readFile(descriptionPath);
    if (!text) return std::unexpected(text.error());
    auto description = MLModelDescription::parse(*text);
    if (!description) return std::unexpected(description.error());

    applyThreadLimit();
    auto impl = std::make_unique<Impl>();
    impl->folder = compiledModelFolder;
    impl->configuration = configuration;
    impl->description = std::move(*description);
    try {
        impl->module = torch::jit::load(programPath.string(), torch::kCPU);
        impl->module.eval();
        if (!impl->module.find_method("forward")) {
            return std::unexpected(error(MLModelError::Kind::loadFailed, "the program has no forward method"));
        }
    } catch (const c10::Error& failure) {
        return std::unexpected(error(MLModelError::Kind::loadFailed, failure.what_without_backtrace()));
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::loadFailed, failure.what()));
    }
    return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions& options) const
{
    const MLModelDescription& description = m_impl->description;
    try {
        c10::InferenceMode inference;
        c10::Dict<std::string, at::Tensor> inputs;
        for (const MLFeatureDescription& feature : description.inputs) {
            const auto value = input.featureValue(feature.name);
            if (!value) {
                if (feature.isOptional) continue;
                return std::unexpected(error(MLModelError::Kind::missingInput, feature.name));
            }
            const MLMultiArray::Pointer array = value->multiArrayValue();
            if (!array) {
                return std::unexpected(
                    error(MLModelError::Kind::inputMismatch, feature.name + " is not a multi-array"));
            }
            if (!feature.accepts(array->shape())) {
                const std::string expected
                    = feature.enumeratedShapes.empty() ? shapeText(feature.shape) : "one of its enumerated shapes";
                return std::unexpected(
                    error(MLModelError::Kind::inputMismatch,
                          feature.name + " has shape " + shapeText(array->shape()) + "; the model takes " + expected));
            }
            inputs.insert(feature.name, tensorOf(*array, scalarTypeOf(feature.dataType)));
        }

        const c10::IValue result = m_impl->module.forward({c10::IValue(inputs)});
        if (!result.isGenericDict()) {
            return std::unexpected(
                error(MLModelError::Kind::predictionFailed, "the program did not return a dictionary"));
        }
        std::map<std::string, MLFeatureValue, std::less<>> outputs;
        for (const auto& entry : result.toGenericDict()) {
            if (!entry.key().isString() || !entry.value().isTensor()) {
                return std::unexpected(error(MLModelError::Kind::predictionFailed,
                                             "the program returned something other than named tensors"));
            }
            const std::string name = entry.key().toStringRef();
            const at::Tensor tensor = entry.value().toTensor();
            const MLFeatureDescription* declared = description.output(name);
            const MLMultiArrayDataType type = declared ? declared->dataType : arrayTypeOf(tensor.scalar_type());
            const auto backing = options.outputBackings.find(name);
            auto array
                = arrayOf(tensor, type, backing == options.outputBackings.end() ? nullptr : backing->second, name);
            if (!array) return std::unexpected(array.error());
            outputs.emplace(name, MLFeatureValue::fromMultiArray(std::move(*array)));
        }
        for (const MLFeatureDescription& feature : description.outputs) {
            if (!feature.isOptional && !outputs.contains(feature.name)) {
                return std::unexpected(error(MLModelError::Kind::outputMismatch, feature.name + " was not produced"));
            }
        }
        return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
    } catch (const c10::Error& failure) {
        return std::unexpected(error(MLModelError::Kind::predictionFailed, failure.what_without_backtrace()));
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::predictionFailed, failure.what()));
    }
}

}  // namespace vocalbrook
