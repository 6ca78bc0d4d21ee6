#include "OfflineDiarizerManager.h"

#include "ChunkQueue.h"

#include <Vocalbrook/Diarizer/Offline/Clustering/AHCClustering.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/KMeansClustering.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/SpeakerCountConstraints.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/VBxClustering.h>
#include <Vocalbrook/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h>
#include <Vocalbrook/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h>
#include <Vocalbrook/Diarizer/Offline/Utils/OfflineReconstruction.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;
using Failure = OfflineDiarizationFailure;
using Rows = std::vector<std::vector<double>>;

double elapsedSeconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Failure notLoaded() { return OfflineDiarizationError::modelNotLoaded("offline-diarizer"); }

template <class T>
void appendNumber(std::string& out, T value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

std::vector<double> unitScaled(const std::vector<double>& vector)
{
    double squares = 0.0;
    for (const double v : vector) squares += v * v;
    if (!(squares > 0)) return vector;
    const double scale = 1.0 / std::sqrt(squares);
    std::vector<double> result(vector);
    for (double& v : result) v *= scale;
    return result;
}

Rows centroidScores(const Rows& embeddings, const Rows& centroids)
{
    Rows unitCentroids;
    for (const auto& centroid : centroids) unitCentroids.push_back(unitScaled(centroid));
    Rows scores;
    for (const auto& embedding : embeddings) {
        const auto unit = unitScaled(embedding);
        std::vector<double> row;
        for (const auto& centroid : unitCentroids) {
            double dot = 0.0;
            if (centroid.size() == unit.size() && !unit.empty())
                for (std::size_t i = 0; i < unit.size(); ++i) dot += unit[i] * centroid[i];
            row.push_back(dot);
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

std::vector<std::int64_t> assignEmbeddings(const Rows& embeddings, const Rows& centroids)
{
    if (centroids.empty()) return std::vector<std::int64_t>(embeddings.size(), 0);
    std::vector<std::int64_t> assignments;
    for (const auto& row : centroidScores(embeddings, centroids)) {
        std::int64_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (row[c] > bestScore) {
                bestScore = row[c];
                best = static_cast<std::int64_t>(c);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters)
{
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto [entry, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
        for (std::size_t d = 0; d < embeddings[i].size() && d < entry->second.first.size(); ++d)
            entry->second.first[d] += embeddings[i][d];
        ++entry->second.second;
    }
    Rows centroids;
    for (auto& [label, entry] : sums) {
        const double scale = 1.0 / static_cast<double>(entry.second);
        for (double& v : entry.first) v *= scale;
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

Rows computeCentroids(const Rows& training, const VBxOutput& vbx, const std::vector<std::int64_t>& initialClusters)
{
    if (training.empty()) return {};
    const std::size_t D = training.front().size();
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbx.pi.size(); ++k)
            if (vbx.pi[k] > VBxOutput::activeClusterEpsilon) active.push_back(k);
        if (!active.empty()) {
            Rows centroids;
            for (const auto k : active) {
                std::vector<double> sum(D, 0.0);
                double weight = 0.0;
                for (std::size_t i = 0; i < training.size() && i < vbx.gamma.size(); ++i) {
                    const double g = k < vbx.gamma[i].size() ? vbx.gamma[i][k] : 0.0;
                    if (!(g > 0)) continue;
                    for (std::size_t d = 0; d < D; ++d) sum[d] += g * training[i][d];
                    weight += g;
                }
                if (weight > 0)
                    for (double& v : sum) v /= weight;
                else
                    std::fill(sum.begin(), sum.end(), 0.0);
                centroids.push_back(std::move(sum));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(training, initialClusters);
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config) : m_config(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models)
{
    m_models = std::move(models);
    m_logger.info("Offline diarizer models initialized");
}

std::expected<void, Failure> OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                                                   const std::optional<MLModelConfiguration>& configuration,
                                                                   bool forceRedownload)
{
    if (!forceRedownload && m_models) {
        m_logger.debug("Offline diarizer models already prepared; skipping load");
        return {};
    }
    const std::filesystem::path folder
        = directory ? directory->lexically_normal() : OfflineDiarizerModels::defaultModelsDirectory().lexically_normal();
    const auto purge = [&](const char* warning) {
        std::error_code error;
        std::filesystem::remove_all(folder / "speaker-diarization", error);
        if (error) m_logger.warning(warning + error.message());
    };
    if (forceRedownload) purge("Failed to purge diarizer cache during forced reload: ");
    auto first = OfflineDiarizerModels::load(folder, configuration);
    if (first) {
        initialize(*first);
        prewarmModelsIfNeeded(*first);
        m_logger.info("Offline diarizer models loaded from " + folder.string());
        return {};
    }
    m_logger.error("Initial offline diarizer model load failed: " + userMessage(first.error()));
    m_logger.info("Attempting fallback download and compilation");
    purge("Failed to remove cached diarizer repo before fallback: ");
    auto second = OfflineDiarizerModels::load(folder, configuration);
    if (!second) {
        m_logger.error("Fallback offline diarizer model load failed: " + userMessage(second.error()));
        return std::unexpected(std::visit([](auto& e) { return Failure{std::move(e)}; }, second.error()));
    }
    initialize(*second);
    prewarmModelsIfNeeded(*second);
    m_logger.info("Fallback download + compile completed in " + numbertext::fixed(second->compilationDuration, 2) + "s at "
                  + folder.string());
    return {};
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const
{
    const auto windowSamples = m_config.samplesPerWindow();
    auto start = Clock::now();
    {
        auto array = MLMultiArray::make({1, 1, windowSamples}, MLMultiArrayDataType::float32);
        std::optional<std::string> failure;
        if (!array) failure = array.error().userMessage();
        else if (auto output = models.segmentationModel->prediction(
                     ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::fromMultiArray(*array)}}));
                 !output)
            failure = output.error().userMessage();
        if (failure) m_logger.debug("Segmentation prewarm skipped: " + *failure);
        else m_logger.debug("Segmentation model prewarmed in " + numbertext::fixed(elapsedSeconds(start), 3) + "s");
    }
    start = Clock::now();
    auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                     PLDATransform(models.pldaRhoModel, models.pldaPsi), m_config);
    if (!extractor) {
        m_logger.debug("Embedding prewarm skipped: " + extractor.error().userMessage());
        return;
    }
    SegmentationOutput silence{{{{0.0f}}}, {{{1.0f}}}, 1, 1, 1, {0.0}, std::max(m_config.segmentation.windowDurationSeconds, 0.001)};
    const std::vector<float> audio(static_cast<std::size_t>(std::max<std::int64_t>(windowSamples, 0)), 0.0f);
    if (auto warmed = extractor->extractEmbeddings(audio, silence); !warmed)
        m_logger.debug("Embedding prewarm skipped: " + userMessage(warmed.error()));
    else
        m_logger.debug("Embedding stack prewarmed in " + numbertext::fixed(elapsedSeconds(start), 3) + "s");
}

std::expected<PreparedDiarization, Failure> OfflineDiarizerManager::prepare(std::span<const float> audio,
                                                                            const ProgressCallback& progress)
{
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(audio.begin(), audio.end())), 0.0, progress);
}

std::expected<PreparedDiarization, Failure>
OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progress, std::stop_token stop)
{
    if (auto valid = m_config.validate(); !valid) return std::unexpected(Failure{valid.error()});
    if (!m_models) {
        if (auto loaded = prepareModels(); !loaded) return std::unexpected(std::move(loaded.error()));
        if (!m_models) return std::unexpected(notLoaded());
    }
    const OfflineDiarizerModels models = *m_models;
    const auto phaseStart = Clock::now();
    const std::int64_t step = m_config.samplesPerStep();
    const std::int64_t estimated = std::max<std::int64_t>(1, (audioSource->sampleCount() + step - 1) / step);

    ChunkQueue<SegmentationChunk, Failure> queue;
    std::stop_source group;
    const std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::mutex lock;
    std::optional<Failure> firstError;
    const auto fail = [&](Failure error) {
        {
            const std::lock_guard guard(lock);
            if (!firstError) firstError = std::move(error);
        }
        group.request_stop();
    };
    std::optional<std::pair<SegmentationOutput, double>> segmentation;
    std::optional<std::pair<std::vector<TimedEmbedding>, double>> embeddings;
    {
        std::jthread segmentationWorker([&] {
            const OfflineSegmentationProcessor processor;
            const auto start = Clock::now();
            auto output = processor.process(
                *audioSource, *models.segmentationModel, m_config,
                [&](const SegmentationChunk& chunk) {
                    if (progress) progress(chunk.chunkIndex + 1, estimated);
                    if (group.stop_requested() || !queue.push(chunk)) return SegmentationChunkContinuation::stopDelivery;
                    return SegmentationChunkContinuation::continueDelivery;
                },
                group.get_token());
            if (!output) {
                queue.fail(output.error());
                fail(std::move(output.error()));
                return;
            }
            queue.finish();
            segmentation.emplace(std::move(*output), elapsedSeconds(start));
        });
        std::jthread embeddingWorker([&] {
            auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                             PLDATransform(models.pldaRhoModel, models.pldaPsi), m_config);
            if (!extractor) {
                queue.consumerGone();
                fail(extractor.error());
                return;
            }
            const auto start = Clock::now();
            auto result = extractor->extractEmbeddings(
                *audioSource, [&] { return queue.pop(group.get_token()); }, group.get_token());
            if (!result) {
                queue.consumerGone();
                fail(std::move(result.error()));
                return;
            }
            embeddings.emplace(std::move(*result), elapsedSeconds(start));
        });
    }
    if (firstError) return std::unexpected(std::move(*firstError));
    if (!segmentation || !embeddings)
        return std::unexpected(Failure{OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results")});
    m_logger.debug("Segmentation completed in " + numbertext::shortest(segmentation->second) + "s (async)");
    m_logger.debug("Embedding extraction produced " + std::to_string(embeddings->first.size()) + " vectors in "
                   + numbertext::shortest(embeddings->second) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->first);
    prepared.timedEmbeddings = std::move(embeddings->first);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->second;
    prepared.embeddingExtractionSeconds = embeddings->second;
    prepared.prepareWallSeconds = elapsedSeconds(phaseStart);
    return prepared;
}

OfflineDiarizerManager::Result OfflineDiarizerManager::cluster(const PreparedDiarization& prepared)
{
    if (!m_models) return std::unexpected(notLoaded());
    const auto phaseStart = Clock::now();
    const PLDATransform plda(m_models->pldaRhoModel, m_models->pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) return std::unexpected(Failure{OfflineDiarizationError::noSpeechDetected()});

    Rows features, rho;
    for (const auto& embedding : timed) {
        features.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rho.push_back(embedding.rho128);
    }
    const auto clusteringStart = Clock::now();
    std::vector<std::size_t> training;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto& values = timed[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) training.push_back(i);
    }
    if (training.empty())
        for (std::size_t i = 0; i < timed.size(); ++i) training.push_back(i);
    Rows trainingEmbeddings, trainingRho;
    for (const auto i : training) {
        trainingEmbeddings.push_back(features[i]);
        trainingRho.push_back(rho[i]);
    }
    m_logger.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size())
                   + " embeddings (NaN filtered)");

    std::vector<std::int64_t> initialClusters;
    if (trainingEmbeddings.size() >= 2)
        initialClusters = AHCClustering(AppLogger("OfflineAHC")).cluster(trainingEmbeddings, m_config.clustering.threshold);
    else if (trainingEmbeddings.size() == 1)
        initialClusters = {0};

    std::optional<SpeakerCountConstraints> constraints;
    const auto& counts = m_config.clustering;
    if (counts.numSpeakers || counts.minSpeakers || counts.maxSpeakers)
        constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                       counts.numSpeakers, counts.minSpeakers, counts.maxSpeakers);
    VBxOutput vbx;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        const VBxClustering refiner(m_config, plda.phiParameters(), AppLogger("OfflineVBx"));
        vbx = VBxClustering::applyConstraints(refiner.refine(trainingRho, initialClusters), trainingEmbeddings, constraints);
    }

    std::vector<std::int64_t> chunkIndices;
    for (const auto& embedding : timed) chunkIndices.push_back(embedding.chunkIndex);
    Rows centroids = computeCentroids(trainingEmbeddings, vbx, initialClusters);
    if (centroids.empty()) centroids = computeCentroidsFromClusters(features, std::vector<std::int64_t>(features.size(), 0));
    const auto centroidCount = static_cast<std::int64_t>(centroids.size());
    const std::vector<std::int64_t> assignments
        = counts.constrainedAssignment && !vbx.wasAdjusted && centroidCount >= 2
        ? ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices)
        : assignEmbeddings(features, centroids);

    const auto& segmentation = prepared.segmentation;
    std::vector<std::vector<std::int64_t>> chunkAssignments(
        static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < timed.size() && i < assignments.size(); ++i) {
        const auto c = assignments[i];
        const auto window = timed[i].chunkIndex;
        const auto speaker = timed[i].speakerIndex;
        if (window < 0 || window >= static_cast<std::int64_t>(chunkAssignments.size())) continue;
        auto& row = chunkAssignments[static_cast<std::size_t>(window)];
        if (speaker < 0 || speaker >= static_cast<std::int64_t>(row.size()) || c < 0 || c >= centroidCount) continue;
        row[static_cast<std::size_t>(speaker)] = c;
    }
    const double clusteringSeconds = elapsedSeconds(clusteringStart);
    if (assignments.empty()) {
        m_logger.debug("Clustering completed in " + numbertext::shortest(clusteringSeconds) + "s with no assignments");
    } else {
        std::map<std::int64_t, std::int64_t> histogram;
        for (const auto c : assignments) ++histogram[c];
        std::string text;
        for (const auto& [c, n] : histogram) text += (text.empty() ? "" : ", ") + std::to_string(c) + ": " + std::to_string(n);
        m_logger.debug("Clustering completed in " + numbertext::shortest(clusteringSeconds) + "s with "
                       + std::to_string(centroidCount) + " centroids (assignment histogram: [" + text + "])");
    }

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    std::optional<OfflineEmbeddingExtractor> spanExtractor;
    if (m_config.zeroVoteReembed.enabled && centroidCount > 0) {
        if (auto made = OfflineEmbeddingExtractor::make(m_models->fbankModel, m_models->embeddingModel, plda, m_config)) {
            spanExtractor.emplace(std::move(*made));
            spanEmbedder = [&](double start, double end) -> std::optional<std::vector<float>> {
                auto embedding = spanExtractor->embedSpan(*prepared.audioSource, start, end);
                if (!embedding) return std::nullopt;
                return std::move(*embedding);
            };
        }
    }
    const OfflineReconstruction reconstruction(m_config, AppLogger("OfflineReconstruction"));
    DiarizationResult result;
    result.segments = reconstruction.buildSegments(segmentation, chunkAssignments, centroids, spanEmbedder);
    if (prepared.audioSource && m_config.segmentation.sampleRate > 0) {
        const double audioSeconds = static_cast<double>(prepared.audioSource->sampleCount())
            / static_cast<double>(m_config.segmentation.sampleRate);
        result.segments = reconstruction.cutAtAudioEnd(std::move(result.segments), audioSeconds);
    }
    result.speakerDatabase = OfflineReconstruction::buildSpeakerDatabase(result.segments);
    if (const auto& path = m_config.exportSettings.embeddingsPath) exportEmbeddings(timed, assignments, *path);
    if (m_config.exposeChunkEmbeddings)
        result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, centroidCount, m_logger);

    const double phaseSeconds = elapsedSeconds(phaseStart);
    double post = prepared.prepareWallSeconds + phaseSeconds - prepared.segmentationSeconds
        - prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(post >= 0)) post = 0.0;
    result.timings = PipelineTimings(m_models->compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                                     prepared.embeddingExtractionSeconds, clusteringSeconds, post);
    return result;
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                                              const std::vector<std::int64_t>& assignments,
                                                                              std::int64_t clusterCount,
                                                                              const AppLogger& logger)
{
    if (timed.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size())
                       + ") != assignments.count (" + std::to_string(assignments.size())
                       + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> chunks;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        // Without a centroid there is no speaker to name.
        if (assignments[i] < 0 || assignments[i] >= clusterCount) continue;
        const auto& e = timed[i];
        chunks.emplace_back("S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                            e.embedding256, e.rho128);
    }
    return chunks;
}

std::optional<std::string> OfflineDiarizerManager::exportDocument(const std::vector<TimedEmbedding>& embeddings,
                                                                  const std::vector<std::int64_t>& assignments)
{
    std::string out = "[";
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        const auto finite = [](const auto& values) {
            return std::all_of(values.begin(), values.end(), [](auto v) { return std::isfinite(v); });
        };
        // JSON has no form for NaN or infinity: such a document is not written at all.
        if (!finite(e.embedding256) || !finite(e.rho128) || !std::isfinite(e.startTime) || !std::isfinite(e.endTime))
            return std::nullopt;
        out += i ? ",{" : "{";
        out += "\"chunkIndex\":" + std::to_string(e.chunkIndex) + ",\"speakerIndex\":" + std::to_string(e.speakerIndex)
            + ",\"startFrame\":" + std::to_string(e.startFrame) + ",\"endFrame\":" + std::to_string(e.endFrame)
            + ",\"startTime\":";
        appendNumber(out, e.startTime);
        out += ",\"endTime\":";
        appendNumber(out, e.endTime);
        out += ",\"embedding256\":[";
        for (std::size_t k = 0; k < e.embedding256.size(); ++k) {
            if (k) out += ',';
            appendNumber(out, e.embedding256[k]);
        }
        out += "],\"rho128\":[";
        for (std::size_t k = 0; k < e.rho128.size(); ++k) {
            if (k) out += ',';
            appendNumber(out, e.rho128[k]);
        }
        out += "],\"cluster\":" + std::to_string(i < assignments.size() ? assignments[i] : -1) + "}";
    }
    return out + "]";
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments, const std::string& path) const
{
    // A debugging aid: its failure is logged and never costs the caller the diarization.
    const auto document = exportDocument(embeddings, assignments);
    if (!document) {
        m_logger.error("Embeddings export to " + path + " skipped: a value is not finite");
        return;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << *document;
    file.close();
    if (!file) {
        m_logger.error("Embeddings export to " + path + " failed: the file could not be written");
        return;
    }
    m_logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

OfflineDiarizerManager::Result OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                               double audioLoadingSeconds, const ProgressCallback& progress,
                                                               std::stop_token stop)
{
    auto prepared = prepare(std::move(audioSource), audioLoadingSeconds, progress, stop);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return cluster(*prepared);
}

OfflineDiarizerManager::Result OfflineDiarizerManager::process(std::span<const float> audio, const ProgressCallback& progress,
                                                               std::stop_token stop)
{
    return process(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(audio.begin(), audio.end())), 0.0, progress,
                   stop);
}

OfflineDiarizerManager::Result OfflineDiarizerManager::process(const std::filesystem::path& audioFile,
                                                               const ProgressCallback& progress, std::stop_token stop,
                                                               const std::optional<std::filesystem::path>& workFolder)
{
    const AudioSourceFactory factory = workFolder ? AudioSourceFactory(*workFolder) : AudioSourceFactory();
    auto made = factory.makeDiskBackedSource(audioFile, static_cast<int>(m_config.segmentation.sampleRate));
    if (!made) return std::unexpected(Failure{made.error()});
    const auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made->source));
    auto result = process(source, made->loadDuration, progress, stop);
    // After clustering: reconstruction may have read the audio again.
    source->cleanup();
    return result;
}

}  // namespace vocalbrook
