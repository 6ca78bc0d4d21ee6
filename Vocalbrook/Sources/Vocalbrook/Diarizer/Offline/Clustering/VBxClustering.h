#pragma once

#include <Vocalbrook/ASR/Parakeet/ASRError.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerTypes.h>
#include <Vocalbrook/Shared/AppLogger.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace vocalbrook {

struct SpeakerCountConstraints;

// Second clustering pass: variational Bayes over PLDA features (VBx without the transition model),
// warm-started from the agglomerative clusters. Never fails; degenerate sums become uniform rows.
class VBxClustering {
public:
    // `psi` holds the between-speaker variances, one per feature dimension.
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger);

    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    // Re-clusters the training embeddings with k-means when the speaker count breaks the bounds.
    static VBxOutput applyConstraints(VBxOutput output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

    struct Run {
        std::vector<double> gamma;  // T × S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };
    // The iteration itself on row-major X (T × D) and gamma (T × S); fails only when a size does
    // not fit the 32-bit arguments of the BLAS routines.
    static std::expected<Run, ASRError> runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                               std::int64_t dimension, const std::vector<double>& phi,
                                               std::vector<double> initialGamma, std::int64_t speakerCount,
                                               std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                               double initSmoothing);

private:
    OfflineDiarizerConfig m_config;
    std::vector<double> m_psi;
    AppLogger m_logger;
};

}  // namespace vocalbrook
