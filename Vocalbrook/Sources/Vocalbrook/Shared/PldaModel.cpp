#include "PldaModel.h"

#include "NpzArchive.h"

#include <Eigen/Dense>

#include <cmath>

namespace vocalbrook {

namespace {

MLModelError pldaRefused(std::string detail)
{
    return MLModelError{MLModelError::Kind::loadFailed, std::move(detail)};
}

void scaleToNorm(std::vector<double>& values, double norm)
{
    double sum = 0.0;
    for (const double value : values) sum += value * value;
    if (sum <= 0.0) return;
    const double factor = norm / std::sqrt(sum);
    for (double& value : values) value *= factor;
}

}  // namespace

std::expected<PldaModel, MLModelError> PldaModel::load(const std::filesystem::path& pldaFile,
                                                       const std::filesystem::path& transformFile)
{
    auto transform = readNpz(transformFile);
    if (!transform) return std::unexpected(transform.error());
    auto plda = readNpz(pldaFile);
    if (!plda) return std::unexpected(plda.error());
    const auto array = [](const std::map<std::string, NpyArray>& arrays, const char* name) -> const NpyArray* {
        const auto found = arrays.find(name);
        return found == arrays.end() ? nullptr : &found->second;
    };
    const NpyArray* mean1 = array(*transform, "mean1");
    const NpyArray* mean2 = array(*transform, "mean2");
    const NpyArray* lda = array(*transform, "lda");
    const NpyArray* mu = array(*plda, "mu");
    const NpyArray* tr = array(*plda, "tr");
    const NpyArray* psi = array(*plda, "psi");
    if (!mean1 || !mean2 || !lda || !mu || !tr || !psi)
        return std::unexpected(pldaRefused("the PLDA archives lack mean1, mean2, lda, mu, tr or psi"));
    if (lda->shape.size() != 2) return std::unexpected(pldaRefused("lda is not a matrix"));
    const auto in = static_cast<std::size_t>(lda->shape[0]);
    const auto out = static_cast<std::size_t>(lda->shape[1]);
    const std::size_t dimension = mu->values.size();
    if (mean1->values.size() != in || mean2->values.size() != out || dimension != out
        || tr->values.size() != dimension * dimension || psi->values.size() != dimension) {
        return std::unexpected(pldaRefused("the PLDA arrays' sizes do not fit together"));
    }
    for (const double variance : psi->values) {
        if (!(variance > 0.0)) return std::unexpected(pldaRefused("psi holds a variance that is not positive"));
    }

    const auto n = static_cast<Eigen::Index>(dimension);
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> T(tr->values.data(), n, n);
    const Eigen::Map<const Eigen::VectorXd> variances(psi->values.data(), n);
    const Eigen::MatrixXd within = (T.transpose() * T).inverse();
    const Eigen::MatrixXd between = (T.transpose() * variances.cwiseInverse().asDiagonal() * T).inverse();
    const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(between, within);
    if (solver.info() != Eigen::Success) return std::unexpected(pldaRefused("the PLDA eigenproblem has no solution"));

    PldaModel model;
    model.m_inputSize = in;
    model.m_outputSize = out;
    model.m_mean1 = mean1->values;
    model.m_mean2 = mean2->values;
    model.m_lda = lda->values;
    model.m_mu = mu->values;
    model.m_transform.resize(out * dimension);
    model.m_psi.resize(out);
    for (std::size_t k = 0; k < out; ++k) {
        // Eigen orders eigenvalues ascending; the largest come first here.
        const Eigen::Index column = n - 1 - static_cast<Eigen::Index>(k);
        Eigen::VectorXd vector = solver.eigenvectors().col(column);
        Eigen::Index largest = 0;
        vector.cwiseAbs().maxCoeff(&largest);
        if (vector(largest) < 0) vector = -vector;
        for (std::size_t j = 0; j < dimension; ++j) model.m_transform[k * dimension + j] = vector(static_cast<Eigen::Index>(j));
        model.m_psi[k] = static_cast<float>(solver.eigenvalues()(column));
    }
    return model;
}

void PldaModel::project(std::span<const float> embedding, std::span<float> rho) const
{
    std::vector<double> centred(m_inputSize);
    for (std::size_t i = 0; i < m_inputSize; ++i) centred[i] = static_cast<double>(embedding[i]) - m_mean1[i];
    scaleToNorm(centred, std::sqrt(static_cast<double>(m_inputSize)));
    std::vector<double> reduced(m_outputSize, 0.0);
    for (std::size_t i = 0; i < m_inputSize; ++i) {
        const double* row = m_lda.data() + i * m_outputSize;
        for (std::size_t o = 0; o < m_outputSize; ++o) reduced[o] += row[o] * centred[i];
    }
    for (std::size_t o = 0; o < m_outputSize; ++o) reduced[o] -= m_mean2[o];
    scaleToNorm(reduced, std::sqrt(static_cast<double>(m_outputSize)));
    const std::size_t dimension = m_mu.size();
    for (std::size_t k = 0; k < m_outputSize; ++k) {
        const double* vector = m_transform.data() + k * dimension;
        double sum = 0.0;
        for (std::size_t j = 0; j < dimension; ++j) sum += vector[j] * (reduced[j] - m_mu[j]);
        rho[k] = static_cast<float>(sum);
    }
}

}  // namespace vocalbrook
