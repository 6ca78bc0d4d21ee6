#include "VBxClustering.h"

#include "KMeansClustering.h"
#include "SpeakerCountConstraints.h"

#include <Vocalbrook/Shared/NumberText.h>

// Matrix products go to OpenBLAS's dgemv/dgemm through Eigen; element-wise steps are plain loops.
#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

// OpenBLAS's own thread count; its products here are T × 128 at most, not worth a thread pool
// beside the model runtime's threads.
extern "C" void openblas_set_num_threads(int threads);

namespace vocalbrook {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixMap = Eigen::Map<RowMatrix>;
using VectorMap = Eigen::Map<Eigen::VectorXd>;

constexpr double kLog2Pi = 1.8378770664093453;

bool positiveFinite(double value) { return value > 0 && std::isfinite(value); }

void fillUniform(double* row, std::int64_t count)
{
    std::fill(row, row + count, 1.0 / static_cast<double>(count));
}

// Divides by the sum, or makes the row uniform when the sum is not a positive finite number.
void normaliseRow(double* row, std::int64_t count)
{
    double sum = 0.0;
    for (std::int64_t s = 0; s < count; ++s) sum += row[s];
    if (!positiveFinite(sum)) {
        fillUniform(row, count);
        return;
    }
    for (std::int64_t s = 0; s < count; ++s) row[s] /= sum;
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger)
    : m_config(std::move(config)), m_psi(std::move(psi)), m_logger(std::move(logger))
{
}

std::expected<VBxClustering::Run, ASRError> VBxClustering::runVBx(
    const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
    const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
    std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing)
{
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    if (frameCount > int32Max) return std::unexpected(ASRError::processingFailed("VBx frame count exceeds supported range"));
    if (speakerCount > int32Max)
        return std::unexpected(ASRError::processingFailed("VBx speaker count exceeds supported range"));
    if (dimension > int32Max)
        return std::unexpected(ASRError::processingFailed("VBx feature dimension exceeds supported range"));

    static std::once_flag singleThreadedBlas;
    std::call_once(singleThreadedBlas, [] { openblas_set_num_threads(1); });

    const std::int64_t T = frameCount;
    const std::int64_t S = speakerCount;
    const std::int64_t D = dimension;
    std::vector<double>& gammaData = initialGamma;

    for (std::int64_t t = 0; t < T; ++t) {
        double* row = gammaData.data() + t * S;
        if (initSmoothing >= 0) {
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::int64_t s = 0; s < S; ++s) {
                row[s] *= initSmoothing;
                maximum = std::max(maximum, row[s]);
            }
            for (std::int64_t s = 0; s < S; ++s) row[s] = std::exp(row[s] - maximum);
            normaliseRow(row, S);
        }
        normaliseRow(row, S);
    }

    std::vector<double> pi(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S));
    std::vector<double> phiPrime(static_cast<std::size_t>(D));
    for (std::int64_t d = 0; d < D; ++d) phiPrime[d] = phi[d] <= 1e-12 ? 1e-12 : phi[d];
    std::vector<double> rhoData(static_cast<std::size_t>(T * D));
    std::vector<double> G(static_cast<std::size_t>(T));
    for (std::int64_t t = 0; t < T; ++t) {
        double squares = 0.0;
        for (std::int64_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            rhoData[t * D + d] = x * std::sqrt(phiPrime[d]);
            squares += x * x;
        }
        G[t] = -0.5 * (static_cast<double>(D) * kLog2Pi + squares);
    }

    MatrixMap gamma(gammaData.data(), T, S);
    MatrixMap rho(rhoData.data(), T, D);
    std::vector<double> invLData(static_cast<std::size_t>(S * D));
    std::vector<double> alphaData(static_cast<std::size_t>(S * D));
    std::vector<double> logpData(static_cast<std::size_t>(T * S));
    MatrixMap alpha(alphaData.data(), S, D);
    MatrixMap logp(logpData.data(), T, S);
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(T);
    Eigen::VectorXd counts(S);
    std::vector<double> q(static_cast<std::size_t>(S));
    std::vector<double> logPi(static_cast<std::size_t>(S));
    std::vector<double> shifted(static_cast<std::size_t>(S));
    std::vector<double> elbos;
    elbos.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxIterations, 1)));
    const double ratio = Fa / Fb;

    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        counts.noalias() = gamma.transpose() * ones;
        for (std::int64_t s = 0; s < S; ++s)
            for (std::int64_t d = 0; d < D; ++d) {
                const double denominator = 1.0 + ratio * counts[s] * phiPrime[d];
                invLData[s * D + d] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
            }
        alpha.noalias() = gamma.transpose() * rho;
        for (std::int64_t i = 0; i < S * D; ++i) alphaData[i] = ratio * invLData[i] * alphaData[i];
        for (std::int64_t s = 0; s < S; ++s) {
            double sum = 0.0;
            for (std::int64_t d = 0; d < D; ++d) {
                const double a = alphaData[s * D + d];
                sum += (invLData[s * D + d] + a * a) * phiPrime[d];
            }
            q[s] = sum;
        }
        logp.noalias() = rho * alpha.transpose();
        for (std::int64_t t = 0; t < T; ++t)
            for (std::int64_t s = 0; s < S; ++s)
                logpData[t * S + s] = Fa * (logpData[t * S + s] - 0.5 * q[s] + G[t]);
        for (std::int64_t s = 0; s < S; ++s) logPi[s] = std::log(std::max(pi[s], 1e-8));

        double likelihood = 0.0;
        for (std::int64_t t = 0; t < T; ++t) {
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::int64_t s = 0; s < S; ++s) {
                shifted[s] = logpData[t * S + s] + logPi[s];
                maximum = std::max(maximum, shifted[s]);
            }
            double z = 0.0;
            for (std::int64_t s = 0; s < S; ++s) {
                shifted[s] = std::exp(shifted[s] - maximum);
                z += shifted[s];
            }
            double* row = gammaData.data() + t * S;
            if (positiveFinite(z)) {
                for (std::int64_t s = 0; s < S; ++s) row[s] = shifted[s] / z;
                likelihood += maximum + std::log(z);
            } else {
                fillUniform(row, S);
                likelihood += maximum;
            }
        }

        counts.noalias() = gamma.transpose() * ones;
        double total = 0.0;
        for (std::int64_t s = 0; s < S; ++s) total += counts[s];
        for (std::int64_t s = 0; s < S; ++s) pi[s] = positiveFinite(total) ? counts[s] / total : 1.0 / static_cast<double>(S);

        double sumLogInvL = 0.0;
        double sumInvL = 0.0;
        double sumAlphaSquared = 0.0;
        for (std::int64_t i = 0; i < S * D; ++i) {
            sumLogInvL += std::log(invLData[i]);
            sumInvL += invLData[i];
            sumAlphaSquared += alphaData[i] * alphaData[i];
        }
        const double elbo
            = likelihood + (Fb / 2.0) * (sumLogInvL - sumInvL - sumAlphaSquared + static_cast<double>(S * D));
        elbos.push_back(elbo);
        if (iteration > 0 && std::abs(elbo - elbos[elbos.size() - 2]) < epsilon) break;
    }
    return Run{std::move(gammaData), std::move(pi), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const
{
    const auto T = static_cast<std::int64_t>(rhoFeatures.size());
    if (T == 0) return {};
    const auto D = static_cast<std::int64_t>(rhoFeatures.front().size());
    if (D == 0) {
        m_logger.error("VBx received empty feature vectors");
        return {};
    }

    std::vector<double> phi = m_psi;
    if (static_cast<std::int64_t>(phi.size()) != D) {
        // The bundle refuses such a psi at load; a direct caller still gets identity variances.
        m_logger.error("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension ("
                         + std::to_string(D) + "); falling back to identity");
        phi.assign(static_cast<std::size_t>(D), 1.0);
    }

    std::map<std::int64_t, std::int64_t> histogram;
    for (const auto id : initialClusters) ++histogram[id];
    const std::int64_t S = std::max<std::int64_t>(1, static_cast<std::int64_t>(histogram.size()));
    std::string histogramText;
    for (const auto& [id, count] : histogram)
        histogramText += (histogramText.empty() ? "" : ", ") + std::to_string(id) + ": " + std::to_string(count);
    m_logger.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: [" + histogramText + "]");

    std::vector<double> features(static_cast<std::size_t>(T * D));
    for (std::int64_t t = 0; t < T; ++t) std::copy_n(rhoFeatures[t].begin(), D, features.begin() + t * D);

    std::vector<double> initialGamma(static_cast<std::size_t>(T * S), 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
    } else {
        const auto rows = std::min<std::int64_t>(T, static_cast<std::int64_t>(initialClusters.size()));
        for (std::int64_t j = 0; j < rows; ++j) initialGamma[j * S + std::clamp<std::int64_t>(initialClusters[j], 0, S - 1)] = 1.0;
    }

    auto run = runVBx(features, T, D, phi, initialGamma, S, m_config.vbx.maxIterations,
                      m_config.vbx.convergenceTolerance, m_config.clustering.warmStartFa,
                      m_config.clustering.warmStartFb, 7.0);
    if (!run) {
        m_logger.error("VBx failed to prepare BLAS arguments: " + run.error().userMessage());
        run = Run{initialGamma, std::vector<double>(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput output;
    output.gamma.reserve(static_cast<std::size_t>(T));
    std::vector<std::int64_t> hard;
    hard.reserve(static_cast<std::size_t>(T));
    for (std::int64_t t = 0; t < T; ++t) {
        std::vector<double> row(run->gamma.begin() + t * S, run->gamma.begin() + (t + 1) * S);
        std::int64_t best = 0;
        for (std::int64_t s = 1; s < S; ++s)
            if (row[s] > row[best]) best = s;
        hard.push_back(best);
        output.gamma.push_back(std::move(row));
    }
    if (run->pi.empty()) {
        m_logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [low, high] = std::minmax_element(run->pi.begin(), run->pi.end());
        m_logger.debug("VBx mixture weights – min: " + numbertext::shortest(*low) + ", max: "
                       + numbertext::shortest(*high) + ", count: " + std::to_string(S));
    }
    output.pi = std::move(run->pi);
    output.hardClusters = {std::move(hard)};
    output.numClusters = S;
    output.elbos = std::move(run->elbos);
    return output;
}

VBxOutput VBxClustering::applyConstraints(VBxOutput output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints)
{
    static const AppLogger constraintLogger("OfflineVBx");
    if (!constraints) return output;
    const std::int64_t assigned = output.assignedClusterCount();
    const std::int64_t active = output.activeClusterCount();
    const std::int64_t k
        = (assigned > constraints->maxSpeakers || assigned < constraints->minSpeakers) ? assigned : active;
    if (constraints->minSpeakers <= k && k <= constraints->maxSpeakers) return output;
    const std::int64_t target = k < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    constraintLogger.info("Speaker count " + std::to_string(k) + " outside bounds ["
                          + std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers)
                          + "]; re-clustering to " + std::to_string(target));
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    output.hardClusters = {std::move(kmeans.clusters)};
    output.centroids = std::move(kmeans.centroids);
    output.numClusters = target;
    output.wasAdjusted = true;
    output.originalClusterCount = k;
    return output;
}

}  // namespace vocalbrook
