#include "Vocalbrook/TTS/Supertonic3/Supertonic3Manager.h"

#include "Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace vocalbrook {

namespace {

// Pauses beyond an hour of samples are a caller's mistake, not a pause.
constexpr double kLongestPauseSeconds = 3600.0;

std::expected<std::vector<std::int64_t>, std::string> readIndexer(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("The file \u201C" + file.filename().string() + "\u201D couldn\u2019t be opened.");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto document = vocalbrook::parseJson(bytes.str());
    if (document.is_discarded()) return std::unexpected("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    if (!document.is_array()) return std::unexpected("Expected to decode an array of integers but found something else.");
    std::vector<std::int64_t> values;
    values.reserve(document.size());
    for (const auto& entry : document) {
        if (!entry.is_number_integer()) return std::unexpected("Expected to decode an integer but found something else.");
        values.push_back(entry.get<std::int64_t>());
    }
    return values;
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3LatentSampler::UniformSource rng)
    : m_directory(std::move(directory)), m_computeUnits(computeUnits), m_vectorEstimatorOption(vectorEstimator),
      m_rng(std::move(rng))
{
}

std::expected<std::unique_ptr<Supertonic3Manager>, Supertonic3Error>
Supertonic3Manager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, MLComputeUnits computeUnits,
                                      Supertonic3VectorEstimator vectorEstimator)
{
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    if (auto ready = manager->initialize(); !ready) return std::unexpected(ready.error());
    return manager;
}

bool Supertonic3Manager::isAvailable() const
{
    const std::lock_guard guard(m_lock);
    return m_synthesizer != nullptr;
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const
{
    const std::lock_guard guard(m_lock);
    return m_store;
}

std::expected<void, Supertonic3Error> Supertonic3Manager::initialize()
{
    const std::lock_guard guard(m_lock);
    if (m_synthesizer) return {};
    auto store = std::make_shared<Supertonic3ModelStore>(m_directory, m_computeUnits, m_vectorEstimatorOption);
    if (auto loaded = store->loadIfNeeded(); !loaded) return std::unexpected(loaded.error());
    auto indexerFile = store->unicodeIndexerURL();
    if (!indexerFile) return std::unexpected(indexerFile.error());
    auto indexer = readIndexer(*indexerFile);
    if (!indexer) return std::unexpected(Supertonic3Error::unicodeIndexerLoadFailed(indexer.error()));

    m_synthesizer = std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(*indexer)), m_rng);
    m_store = std::move(store);
    m_logger.info("Supertonic-3 ready (compute units: " + std::string(toString(m_computeUnits)) + ")");
    return {};
}

std::expected<Supertonic3Audio, Supertonic3Error>
Supertonic3Manager::synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                               int totalSteps, float speed, float silenceDuration) const
{
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        const std::lock_guard guard(m_lock);
        synthesizer = m_synthesizer;
        store = m_store;
    }
    if (!synthesizer || !store) return std::unexpected(Supertonic3Error::notInitialized());
    if (!std::isfinite(silenceDuration) || silenceDuration > kLongestPauseSeconds) {
        return std::unexpected(Supertonic3Error::invalidArgument("a pause that is not finite or longer than an hour"));
    }

    const int limit = Supertonic3Constants::isCJKLanguage(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                                     : Supertonic3Constants::maxChunkLengthLatin;
    // A chunk whose tagged, decomposed text would not fit the encoder's 128 positions (Korean
    // syllables decompose to three scalars each) is cut again, so none of it is dropped.
    const auto fits = [&language](std::string_view piece) {
        return Supertonic3UnicodeProcessor::preprocessScalars(piece, language).size()
            <= static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    };
    std::vector<std::string> chunks;
    for (const std::string& chunk : Supertonic3TextChunker::chunk(text, limit)) {
        for (std::string& piece : Supertonic3TextChunker::splitToFit(chunk, fits)) chunks.push_back(std::move(piece));
    }
    if (chunks.empty()) return std::unexpected(Supertonic3Error::emptyText());

    const auto sampleRate = static_cast<float>(store->config().ae.sampleRate);
    const auto pauseLength = static_cast<std::int64_t>(silenceDuration * sampleRate);
    const std::size_t pause = pauseLength >= 1 ? static_cast<std::size_t>(pauseLength) : 0;

    // Every chunk's duration first, so the joined audio has its size before any chunk is
    // rendered: each chunk is then written once, straight into place.
    auto tensors = Supertonic3Synthesizer::styleTensors(style);
    if (!tensors) return std::unexpected(tensors.error());
    std::vector<Supertonic3Synthesizer::PreparedChunk> prepared;
    prepared.reserve(chunks.size());
    Supertonic3Audio result;
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto chunk = synthesizer->prepare(chunks[i], language, *tensors, totalSteps, speed);
        if (!chunk) return std::unexpected(chunk.error());
        result.duration += i == 0 ? chunk->duration : chunk->duration + silenceDuration;
        capacity += static_cast<std::size_t>(chunk->requestedSamples) + (i == 0 ? 0 : pause);
        prepared.push_back(std::move(*chunk));
    }
    result.samples.reserve(capacity);
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (i > 0) result.samples.insert(result.samples.end(), pause, 0.0f);
        if (auto rendered = synthesizer->render(prepared[i], totalSteps, result.samples); !rendered) {
            return std::unexpected(rendered.error());
        }
    }
    m_logger.debug("Synthesized " + std::to_string(chunks.size()) + " chunks, " + std::to_string(result.samples.size())
                   + " samples");
    return result;
}

void Supertonic3Manager::cleanup()
{
    const std::lock_guard guard(m_lock);
    if (m_store) m_store->unload();
    m_store.reset();
    m_synthesizer.reset();
}

}  // namespace vocalbrook
