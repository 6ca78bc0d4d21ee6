#include <FastClusterWrapper/FastClusterWrapper.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/AHCClustering.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/KMeansClustering.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/SpeakerCountConstraints.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/VBxClustering.h>

#include <TestFixtures.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;

namespace {

using Rows = std::vector<std::vector<double>>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Synthetic {
    Rows rows;
    std::vector<std::int64_t> labels;
};

// `perCluster` noisy copies of each of `count` random unit centroids, cluster after cluster.
Synthetic unitClusters(int count, int perCluster, int dimension, double noise, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Synthetic result;
    for (int c = 0; c < count; ++c) {
        std::vector<double> centre(static_cast<std::size_t>(dimension));
        double squares = 0.0;
        for (double& v : centre) {
            v = normal(generator);
            squares += v * v;
        }
        for (double& v : centre) v /= std::sqrt(squares);
        for (int i = 0; i < perCluster; ++i) {
            std::vector<double> row = centre;
            for (double& v : row) v += noise * normal(generator);
            result.rows.push_back(std::move(row));
            result.labels.push_back(c);
        }
    }
    return result;
}

// True when both labelings split the rows the same way.
bool samePartition(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a.size(); ++j)
            if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    return true;
}

std::filesystem::path script(const char* name) { return std::filesystem::path(VOCALBROOK_OFFLINE_TEST_DIR) / name; }

std::vector<double> linkageOf(const Rows& rows)
{
    std::vector<double> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    std::vector<double> output(4 * (rows.size() - 1));
    const auto status = fastcluster_compute_centroid_linkage(flat.data(), rows.size(), rows.front().size(),
                                                             output.data(), output.size());
    EXPECT_EQ(status, 0u);
    return output;
}

}  // namespace

TEST(CentroidLinkage, StatusCodesInTheirOrder)
{
    double data[4] = {0, 1, 2, 3};
    double out[8] = {};
    struct Case {
        const char* name;
        const double* data;
        std::size_t n;
        std::size_t d;
        double* out;
        std::size_t length;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"null data", nullptr, 2, 2, out, 8, 1},
        {"null output", data, 2, 2, nullptr, 8, 1},
        {"no points", data, 0, 0, out, 0, 0},
        {"no dimensions", data, 2, 0, out, 8, 1},
        {"too many points", data, std::size_t{1} << 31, 2, out, 8, 2},
        {"too many dimensions", data, 2, std::size_t{1} << 31, out, 8, 2},
        {"output too short", data, 2, 2, out, 3, 3},
        {"one point", data, 1, 4, out, 0, 0},
        {"two points", data, 2, 2, out, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.data, c.n, c.d, c.out, c.length), c.status);
    }
    double withNan[4] = {0, kNaN, 1, 1};
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNan, 2, 2, out, 8), 5u);
}

TEST(CentroidLinkage, MatchesScipyOnAMonotoneTree)
{
    // Points along one random direction in 16 dimensions: centroid linkage of collinear points has
    // no inversions, so scipy's rows (sorted by distance, renumbered to match) keep our merge order.
    std::mt19937_64 generator(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> position(-5.0, 5.0);
    std::vector<double> direction(16);
    for (double& v : direction) v = normal(generator);
    Rows rows;
    for (int i = 0; i < 48; ++i) {
        const double t = position(generator);
        std::vector<double> row(16);
        for (std::size_t k = 0; k < row.size(); ++k) row[k] = 0.5 + t * direction[k];
        rows.push_back(std::move(row));
    }
    const Synthetic synthetic{rows, {}};
    const auto ours = linkageOf(synthetic.rows);
    for (std::size_t s = 1; s < ours.size() / 4; ++s) ASSERT_LE(ours[4 * (s - 1) + 2], ours[4 * s + 2]);

    vbt::TemporaryFolder folder;
    std::vector<double> flat;
    for (const auto& row : synthetic.rows) flat.insert(flat.end(), row.begin(), row.end());
    std::ofstream(folder / "points.f64", std::ios::binary)
        .write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size() * sizeof(double)));
    const auto reference = vbt::runCommand({vbt::python3, script("centroid_linkage_reference.py").string(),
                                                (folder / "points.f64").string(),
                                                std::to_string(synthetic.rows.size()), "16"});
    ASSERT_EQ(reference.exitCode, 0);
    std::istringstream lines(reference.output);
    std::vector<double> scipy;
    for (double v; lines >> v;) scipy.push_back(v);
    ASSERT_EQ(scipy.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 4 == 2) EXPECT_NEAR(ours[i], scipy[i], 1e-9);
        else EXPECT_EQ(ours[i], scipy[i]);
    }
}

TEST(AHCClustering, CutsAtTheThreshold)
{
    vbt::ScopedLogCapture capture;
    const AHCClustering ahc(AppLogger("OfflineAHC"));
    // Unit vectors 1.2 apart: cos = 1 − 1.2²/2 = 0.28.
    const Rows apart{{1.0, 0.0}, {0.28, std::sqrt(1 - 0.28 * 0.28)}};
    const Rows identical{{0.3, 0.4}, {0.3, 0.4}};
    struct Case {
        const char* name;
        Rows rows;
        double threshold;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"nothing", {}, 0.6, {}},
        {"no dimensions", {{}, {}, {}}, 0.6, {0, 0, 0}},
        {"one", {{1.0, 2.0}}, 0.6, {0}},
        {"1.2 apart, threshold 0.6", apart, 0.6, {0, 1}},
        {"1.2 apart, threshold 1.5", apart, 1.5, {0, 0}},
        {"identical at threshold 0", identical, 0.0, {0, 0}},
        {"zero row is 1 from a unit vector", {{0.0, 0.0}, {1.0, 0.0}}, 1.0, {0, 0}},
        {"zero row just outside", {{0.0, 0.0}, {1.0, 0.0}}, 0.99, {0, 1}},
        {"NaN gives every row its own cluster", {{1.0, 0.0}, {kNaN, 1.0}, {1.0, 0.01}}, 0.6, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ahc.cluster(c.rows, c.threshold), c.expected);
    }
    EXPECT_TRUE(capture.sink().contains("OfflineAHC", "fastcluster failed with status 5"));
}

TEST(AHCClustering, OutOfRangeThresholdsAreClampedWithOneWarning)
{
    struct Case {
        double threshold;
        double clamped;
        const char* warning;
    };
    const Case cases[] = {
        {kNaN, 0.0, "Clustering threshold is NaN; disabling AHC merging"},
        {3.0, 2.0, "Clustering threshold 3.0 outside [0, 2]; clamping"},
        {-1.0, 0.0, "Clustering threshold -1.0 outside [0, 2]; clamping"},
        {0.6, 0.6, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        vbt::ScopedLogCapture capture;
        EXPECT_EQ(AHCClustering(AppLogger("OfflineAHC")).clampDistanceThreshold(c.threshold), c.clamped);
        const auto messages = capture.sink().messages("OfflineAHC");
        if (c.warning) EXPECT_EQ(messages, std::vector<std::string>{c.warning});
        else EXPECT_TRUE(messages.empty());
    }
}

TEST(AHCClustering, RecoversSyntheticSpeakersNumberedByFirstAppearance)
{
    auto synthetic = unitClusters(4, 15, 256, 0.02, 11);
    // Interleave the rows so first appearance differs from the generator's order.
    Synthetic mixed;
    for (std::size_t i = 0; i < synthetic.rows.size(); ++i) {
        const std::size_t j = (i * 7) % synthetic.rows.size();
        mixed.rows.push_back(synthetic.rows[j]);
        mixed.labels.push_back(synthetic.labels[j]);
    }
    const auto ids = AHCClustering(AppLogger("OfflineAHC")).cluster(mixed.rows, 0.6);
    EXPECT_TRUE(samePartition(ids, mixed.labels));
    std::int64_t largest = -1;
    for (const auto id : ids) {
        EXPECT_LE(id, largest + 1);
        largest = std::max(largest, id);
    }
    EXPECT_EQ(largest, 3);
}

TEST(AHCClustering, DendrogramCutTakesTheFirstNodeUnderTheThreshold)
{
    // Nodes 3 = (0, 1) at 0.9, 4 = (2, 3) at 0.5: an inversion; node 4 is under 0.6 and taken whole.
    const std::vector<double> linkage{0, 1, 0.9, 2, 2, 3, 0.5, 3};
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.6), (std::vector<std::int64_t>{0, 0, 0}));
    // Above the threshold the right child is walked first: leaf 1, then leaf 0, then leaf 2.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.4), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_EQ(AHCClustering::remapClusterIds(std::vector<std::int64_t>{2, 1, 0, 2}),
              (std::vector<std::int64_t>{0, 1, 2, 0}));
}

TEST(VBxClustering, MatchesTheNumpyReference)
{
    const auto synthetic = unitClusters(3, 8, 12, 0.3, 5);
    const std::int64_t T = 24, D = 12, S = 3;
    Rows features = synthetic.rows;
    for (auto& row : features)
        for (double& v : row) v *= 4.0;
    std::vector<double> phi;
    for (std::int64_t d = 0; d < D; ++d) phi.push_back(d == 3 ? 0.0 : 0.5 + 0.25 * static_cast<double>(d));
    std::vector<double> gamma(static_cast<std::size_t>(T * S), 0.0);
    // A warm start with two rows deliberately in the wrong cluster.
    for (std::int64_t t = 0; t < T; ++t) gamma[t * S + (t == 2 || t == 9 ? (synthetic.labels[t] + 1) % 3 : synthetic.labels[t])] = 1.0;

    struct Case {
        const char* name;
        std::int64_t maxIterations;
        double epsilon;
        double smoothing;
    };
    const Case cases[] = {{"community settings", 20, 1e-4, 7.0}, {"no smoothing, long", 40, 1e-12, -1.0},
                          {"no iterations", 0, 1e-4, 7.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> flat;
        for (const auto& row : features) flat.insert(flat.end(), row.begin(), row.end());
        const auto ours = VBxClustering::runVBx(flat, T, D, phi, gamma, S, c.maxIterations, c.epsilon, 0.07, 0.8, c.smoothing);
        ASSERT_TRUE(ours.has_value());

        vbt::TemporaryFolder folder;
        nlohmann::json input{{"X", features}, {"phi", phi}, {"Fa", 0.07}, {"Fb", 0.8},
                             {"maxIterations", c.maxIterations}, {"epsilon", c.epsilon}, {"initSmoothing", c.smoothing}};
        Rows gammaRows;
        for (std::int64_t t = 0; t < T; ++t) gammaRows.emplace_back(gamma.begin() + t * S, gamma.begin() + (t + 1) * S);
        input["gamma"] = gammaRows;
        std::ofstream(folder / "input.json") << input.dump();
        const auto run = vbt::runCommand({vbt::python3, script("vbx_reference.py").string(), (folder / "input.json").string()});
        ASSERT_EQ(run.exitCode, 0);
        const auto reference = nlohmann::json::parse(run.output);
        const auto elbos = reference["elbos"].get<std::vector<double>>();
        ASSERT_EQ(ours->elbos.size(), elbos.size());
        for (std::size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(ours->elbos[i], elbos[i], 1e-9 * std::max(1.0, std::abs(elbos[i])));
        const auto pi = reference["pi"].get<std::vector<double>>();
        for (std::int64_t s = 0; s < S; ++s) EXPECT_NEAR(ours->pi[s], pi[s], 1e-9);
        const auto referenceGamma = reference["gamma"].get<Rows>();
        for (std::int64_t t = 0; t < T; ++t)
            for (std::int64_t s = 0; s < S; ++s) EXPECT_NEAR(ours->gamma[t * S + s], referenceGamma[t][s], 1e-9);
    }
}

TEST(VBxClustering, KeepsSyntheticSpeakersAndFixesAStrayWarmStart)
{
    const auto synthetic = unitClusters(3, 20, 128, 0.05, 3);
    Rows rho = synthetic.rows;
    for (auto& row : rho)
        for (double& v : row) v *= 10.0;
    auto initial = synthetic.labels;
    initial[5] = 1;  // one row warm-started in the wrong cluster
    const VBxClustering vbx(OfflineDiarizerConfig::defaults(), std::vector<double>(128, 2.0), AppLogger("OfflineVBx"));
    const auto output = vbx.refine(rho, initial);
    ASSERT_EQ(output.hardClusters.size(), 1u);
    EXPECT_EQ(output.hardClusters[0], synthetic.labels);
    EXPECT_EQ(output.numClusters, 3);
    EXPECT_EQ(output.activeClusterCount(), 3);
    EXPECT_FALSE(output.elbos.empty());
    EXPECT_LE(output.elbos.size(), 20u);
    EXPECT_TRUE(output.centroids.empty());
}

TEST(VBxClustering, DegenerateInputs)
{
    vbt::ScopedLogCapture capture;
    const VBxClustering vbx(OfflineDiarizerConfig::defaults(), std::vector<double>(100, 1.0), AppLogger("OfflineVBx"));
    EXPECT_EQ(vbx.refine({}, {}).numClusters, 0);
    EXPECT_TRUE(vbx.refine({{}, {}}, {0, 0}).gamma.empty());
    EXPECT_TRUE(capture.sink().contains("OfflineVBx", "VBx received empty feature vectors"));

    const Rows rows(4, std::vector<double>(128, 0.5));
    const auto single = vbx.refine(rows, {});
    EXPECT_TRUE(capture.sink().contains(
        "OfflineVBx", "PLDA psi dimension (100) mismatches rho dimension (128); falling back to identity"));
    EXPECT_EQ(single.numClusters, 1);
    EXPECT_EQ(single.pi, std::vector<double>{1.0});
    EXPECT_EQ(single.hardClusters[0], (std::vector<std::int64_t>{0, 0, 0, 0}));
    for (const auto& row : single.gamma) EXPECT_EQ(row, std::vector<double>{1.0});

    // No iterations: the smoothed one-hot warm start e^7/(e^7 + S − 1) and a uniform pi.
    std::vector<double> gamma{1, 0, 0, 1};
    const auto none = VBxClustering::runVBx(std::vector<double>(4, 1.0), 2, 2, {1, 1}, gamma, 2, 0, 1e-4, 0.07, 0.8, 7.0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->elbos.empty());
    EXPECT_NEAR(none->gamma[0], std::exp(7.0) / (std::exp(7.0) + 1), 1e-15);
    EXPECT_EQ(none->pi, (std::vector<double>{0.5, 0.5}));

    const auto tooMany = VBxClustering::runVBx({}, std::int64_t{1} << 31, 1, {1}, {}, 1, 1, 1e-4, 0.07, 0.8, 7.0);
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_EQ(tooMany.error().userMessage(), "ASR processing failed: VBx frame count exceeds supported range");
}

TEST(SpeakerCountConstraints, Resolve)
{
    using C = SpeakerCountConstraints;
    struct Case {
        const char* name;
        std::int64_t embeddings;
        std::optional<std::int64_t> exact, min, max;
        C expected;
    };
    const Case cases[] = {
        {"exact count above the embeddings", 5, 8, std::nullopt, std::nullopt, {5, 5, 5}},
        {"min above max", 10, std::nullopt, 4, 2, {2, 2, 2}},
        {"max only", 10, std::nullopt, std::nullopt, 3, {std::nullopt, 1, 3}},
        {"no embeddings", 0, std::nullopt, std::nullopt, std::nullopt, {1, 1, 1}},
        {"exact wins over bounds", 10, 3, 1, 8, {3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(C::resolve(c.embeddings, c.exact, c.min, c.max), c.expected);
    }
    vbt::ScopedLogCapture capture;
    C::resolve(10, std::nullopt, 4, 2);
    C::resolve(10, std::nullopt, std::nullopt, 3);
    EXPECT_TRUE(capture.sink().contains("SpeakerCountConstraints", "minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"));
    EXPECT_TRUE(capture.sink().contains("SpeakerCountConstraints", "Resolved constraints: numSpeakers=nil, min=1, max=3"));
}

TEST(KMeansClustering, SeededGeneratorAndBoundedDraw)
{
    KMeansClustering::SeededRNG rng(0);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
    // The draw is the high word of state × n.
    KMeansClustering::SeededRNG a(42);
    KMeansClustering::SeededRNG b(42);
    const std::uint64_t x = b.next();
    __extension__ typedef unsigned __int128 Product;
    EXPECT_EQ(a.below(10), static_cast<std::uint64_t>((static_cast<Product>(x) * 10) >> 64));
    for (int i = 0; i < 1000; ++i) EXPECT_LT(a.below(3), 3u);
}

TEST(KMeansClustering, ClustersDeterministicallyAndHandlesSmallInputs)
{
    const auto synthetic = unitClusters(3, 10, 32, 0.05, 9);
    const auto first = KMeansClustering::clusterWithCentroidsNInit(synthetic.rows, 3, 100, 10, 0);
    EXPECT_TRUE(samePartition(first.clusters, synthetic.labels));
    EXPECT_EQ(first.centroids.size(), 3u);
    const auto again = KMeansClustering::clusterWithCentroidsNInit(synthetic.rows, 3, 100, 10, 0);
    EXPECT_EQ(again.clusters, first.clusters);
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(synthetic.rows, 2, 100, std::nullopt).clusters,
              KMeansClustering::clusterWithCentroids(synthetic.rows, 2, 100, 0).clusters);

    const Rows two{{3.0, 4.0}, {1.0, 0.0}};
    const auto own = KMeansClustering::clusterWithCentroids(two, 5, 100, 0);
    EXPECT_EQ(own.clusters, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(own.centroids, two);  // raw rows, not normalised
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 100, 0).clusters, (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 100, 0).clusters.empty());
    const auto none = KMeansClustering::clusterWithCentroids(synthetic.rows, 2, 0, 0);
    EXPECT_EQ(none.clusters, std::vector<std::int64_t>(synthetic.rows.size(), 0));
    EXPECT_EQ(none.centroids.size(), 2u);
}

TEST(VBxClustering, BoundsReclusterWithKMeans)
{
    const auto synthetic = unitClusters(3, 10, 32, 0.05, 21);
    VBxOutput output;
    for (const auto label : synthetic.labels) {
        std::vector<double> row(3, 0.0);
        row[static_cast<std::size_t>(label)] = 1.0;
        output.gamma.push_back(row);
    }
    output.pi = {0.4, 0.3, 0.3};
    output.hardClusters = {synthetic.labels};
    output.numClusters = 3;

    EXPECT_FALSE(VBxClustering::applyConstraints(output, synthetic.rows, SpeakerCountConstraints{std::nullopt, 1, 4}).wasAdjusted);
    EXPECT_FALSE(VBxClustering::applyConstraints(output, synthetic.rows, std::nullopt).wasAdjusted);

    vbt::ScopedLogCapture capture;
    const auto adjusted = VBxClustering::applyConstraints(output, synthetic.rows, SpeakerCountConstraints{2, 2, 2});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 3);
    EXPECT_EQ(adjusted.numClusters, 2);
    EXPECT_EQ(adjusted.centroids.size(), 2u);
    EXPECT_EQ(adjusted.gamma, output.gamma);
    std::set<std::int64_t> used(adjusted.hardClusters[0].begin(), adjusted.hardClusters[0].end());
    EXPECT_EQ(used, (std::set<std::int64_t>{0, 1}));
    EXPECT_TRUE(capture.sink().contains("OfflineVBx", "Speaker count 3 outside bounds [2, 2]; re-clustering to 2"));

    // Assigned 2 but active 3: the active count is the one tested.
    VBxOutput twoAssigned = output;
    for (auto& row : twoAssigned.gamma) row = {0.6, 0.4, 0.0};
    for (std::size_t i = 0; i < 10; ++i) twoAssigned.gamma[i] = {0.4, 0.6, 0.0};
    EXPECT_EQ(VBxClustering::applyConstraints(twoAssigned, synthetic.rows, SpeakerCountConstraints{2, 2, 2}).originalClusterCount, 3);
}

TEST(ConstrainedClusterAssignment, SpeakersOfOneWindowNeverShareACentroid)
{
    // Chunk 0 has three embeddings that all prefer centroid 0; chunk 1 one embedding.
    const Rows scores{{0.9, 0.8}, {0.95, 0.1}, {0.7, 0.2}, {0.9, 0.1}};
    const std::vector<std::int64_t> chunks{0, 0, 0, 1};
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, chunks), (std::vector<std::int64_t>{1, 0, -2, 0}));
}
