#include "MLModel.h"

#include "AppLogger.h"
#include "BuiltinPrograms.h"
#include "OnnxProgram.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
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

std::expected<std::string, MLModelError> readFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::unexpected(error(MLModelError::Kind::invalidDescription, "unreadable"));
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::expected<std::unique_ptr<MLProgram>, MLModelError> loadProgram(const fs::path& folder,
                                                                    const MLModelDescription& description, int threads)
{
    if (!description.builtinProgram.empty()) return makeBuiltinProgram(folder, description, threads);
    const fs::path graph = folder / MLModel::programFileName;
    std::error_code ignored;
    if (!fs::is_regular_file(graph, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(MLModel::programFileName)));
    }
    auto program = OnnxProgram::load(graph, description.graphNames, threads);
    if (!program) return std::unexpected(program.error());
    for (const std::string& name : (*program)->inputFeatureNames()) {
        if (!description.input(name)) {
            return std::unexpected(
                error(MLModelError::Kind::invalidDescription, "the graph's input " + name + " is not declared"));
        }
    }
    return std::unique_ptr<MLProgram>(std::move(*program));
}

}  // namespace

struct MLModel::Impl {
    fs::path folder;
    MLModelConfiguration configuration;
    MLModelDescription description;
    int intraOpThreads = 1;
    std::unique_ptr<MLProgram> program;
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

int MLModel::intraOpThreadLimit()
{
    ThreadLimit& settings = threadLimit();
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
    if (!fs::is_regular_file(descriptionPath, ignored)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(descriptionFileName)));
    }
    const auto text = readFile(descriptionPath);
    if (!text) return std::unexpected(text.error());
    auto description = MLModelDescription::parse(*text);
    if (!description) return std::unexpected(description.error());

    auto impl = std::make_unique<Impl>();
    impl->folder = compiledModelFolder;
    impl->configuration = configuration;
    impl->intraOpThreads = intraOpThreadLimit();
    impl->description = std::move(*description);
    try {
        auto program = loadProgram(compiledModelFolder, impl->description, impl->intraOpThreads);
        if (!program) return std::unexpected(program.error());
        impl->program = std::move(*program);
    } catch (const std::exception& failure) {
        return std::unexpected(error(MLModelError::Kind::loadFailed, failure.what()));
    }
    // Every model runs on the CPU here; the units asked for are kept with the model.
    AppLogger("MLModel").debug("Loaded " + compiledModelFolder.filename().string()
                               + " (computeUnits: " + std::string(toString(configuration.computeUnits))
                               + ", threads: " + std::to_string(impl->intraOpThreads) + ")");
    return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

std::expected<fs::path, MLModelError> MLModel::compileModel(const fs::path& packageFolder)
{
    std::error_code failure;
    if (!fs::is_directory(packageFolder, failure)) {
        return std::unexpected(error(MLModelError::Kind::modelFolderMissing, packageFolder.filename().string()));
    }
    const fs::path descriptionPath = packageFolder / descriptionFileName;
    if (!fs::is_regular_file(descriptionPath, failure)) {
        return std::unexpected(error(MLModelError::Kind::modelFileMissing, std::string(descriptionFileName)));
    }
    // A package must parse and name a graph or built-in program that is there before anything is made.
    const auto text = readFile(descriptionPath);
    if (!text) return std::unexpected(text.error());
    const auto checked = MLModelDescription::parse(*text);
    if (!checked) return std::unexpected(checked.error());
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

std::expected<std::shared_ptr<MLFeatureProvider>, MLModelError>
MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions& options) const
{
    const PredictionTimer timer;
    const MLModelDescription& description = m_impl->description;
    MLProgram::Arrays inputs;
    for (const MLFeatureDescription& feature : description.inputs) {
        const auto value = input.featureValue(feature.name);
        if (!value) {
            if (feature.isOptional) continue;
            return std::unexpected(error(MLModelError::Kind::missingInput, feature.name));
        }
        MLMultiArray::Pointer array = value->multiArrayValue();
        if (!array) {
            return std::unexpected(error(MLModelError::Kind::inputMismatch, feature.name + " is not a multi-array"));
        }
        if (!feature.accepts(array->shape())) {
            const std::string expected
                = feature.enumeratedShapes.empty() ? shapeText(feature.shape) : "one of its enumerated shapes";
            return std::unexpected(
                error(MLModelError::Kind::inputMismatch,
                      feature.name + " has shape " + shapeText(array->shape()) + "; the model takes " + expected));
        }
        inputs.emplace(feature.name, std::move(array));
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
        const MLFeatureDescription* declared = description.output(name);
        const MLMultiArrayDataType type = declared ? declared->dataType : array->dataType();
        MLMultiArray::Pointer value = std::move(array);
        const auto backing = options.outputBackings.find(name);
        if (backing != options.outputBackings.end() && backing->second && backing->second != value) {
            if (backing->second->shape() != value->shape()) {
                return std::unexpected(error(MLModelError::Kind::outputMismatch,
                                             name + " has shape " + shapeText(value->shape()) + "; its backing has "
                                                 + shapeText(backing->second->shape())));
            }
            backing->second->copyData(*value);
            value = backing->second;
        } else if (value->dataType() != type) {
            auto converted = MLMultiArray::make(value->shape(), type);
            if (!converted) return std::unexpected(converted.error());
            (*converted)->copyData(*value);
            value = std::move(*converted);
        }
        outputs.emplace(name, MLFeatureValue::fromMultiArray(std::move(value)));
    }
    for (const MLFeatureDescription& feature : description.outputs) {
        if (!feature.isOptional && !outputs.contains(feature.name)) {
            return std::unexpected(error(MLModelError::Kind::outputMismatch, feature.name + " was not produced"));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

}  // namespace vocalbrook
