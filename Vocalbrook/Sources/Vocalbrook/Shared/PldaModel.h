#pragma once

#include "MLModelError.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The x-vector transform and PLDA of the public diarization bundle, from its two NumPy archives:
// xvec_transform.npz (mean1, mean2, lda) and plda.npz (mu, tr, psi). An embedding x becomes
//   y   = √dOut · l2norm(ldaᵀ · (√dIn · l2norm(x − mean1)) − mean2)
//   rho = T · (y − mu), its first dOut values,
// where T and the between-speaker variances psi come from the generalised eigenproblem
// B v = λ W v with W = (trᵀ tr)⁻¹ and B = (trᵀ diag(1/psi) tr)⁻¹, largest λ first. Each
// eigenvector's sign is fixed by its largest entry being positive, so rho does not flip between
// builds of the eigen-solver.
class PldaModel {
public:
    static constexpr std::string_view pldaFileName = "plda.npz";
    static constexpr std::string_view transformFileName = "xvec_transform.npz";

    static std::expected<PldaModel, MLModelError> load(const std::filesystem::path& pldaFile,
                                                       const std::filesystem::path& transformFile);

    std::size_t inputSize() const noexcept { return m_inputSize; }
    std::size_t outputSize() const noexcept { return m_outputSize; }
    // The between-speaker variances of the rho dimensions, largest first.
    const std::vector<float>& psi() const noexcept { return m_psi; }

    // rho of one embedding: `embedding` holds inputSize() values, `rho` outputSize().
    void project(std::span<const float> embedding, std::span<float> rho) const;

private:
    std::size_t m_inputSize = 0;
    std::size_t m_outputSize = 0;
    std::vector<double> m_mean1;  // inputSize
    std::vector<double> m_mean2;  // outputSize
    std::vector<double> m_lda;  // inputSize rows of outputSize
    std::vector<double> m_mu;  // outputSize
    std::vector<double> m_transform;  // outputSize rows of outputSize
    std::vector<float> m_psi;
};

}  // namespace vocalbrook
