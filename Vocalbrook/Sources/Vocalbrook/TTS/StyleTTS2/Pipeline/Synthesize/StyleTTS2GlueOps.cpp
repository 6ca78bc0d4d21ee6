#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"

#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <cblas.h>

#include <cmath>
#include <cstring>

namespace vocalbrook::StyleTTS2GlueOps {

std::expected<std::vector<std::int64_t>, StyleTTS2Error> roundDurations(const MLMultiArray& logits)
{
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        return std::unexpected(
            StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", StyleTTS2MultiArray::shapeText(shape)));
    }
    const std::int64_t tokens = shape[1];
    const std::int64_t channels = shape[2];
    // An empty first dimension holds no values to read.
    if (tokens > 0 && channels > 0 && logits.count() < tokens * channels) {
        return std::unexpected(
            StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", StyleTTS2MultiArray::shapeText(shape)));
    }
    std::vector<std::int64_t> durations;
    durations.reserve(static_cast<std::size_t>(tokens > 0 ? tokens : 0));
    for (std::int64_t t = 0; t < tokens; ++t) {
        float sum = 0.0F;
        for (std::int64_t c = 0; c < channels; ++c) {
            const auto x = static_cast<float>(logits[t * channels + c]);
            sum += 1.0F / (std::exp(-x) + 1.0F);
        }
        if (!std::isfinite(sum)) {
            return std::unexpected(StyleTTS2Error::inferenceFailed("duration_predictor", "non-finite duration logits"));
        }
        const auto rounded = static_cast<std::int64_t>(std::round(sum));
        durations.push_back(rounded < 2 ? 1 : rounded);
    }
    return durations;
}

Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations)
{
    Alignment result;
    for (const std::int64_t d : durations) result.totalFrames += d;
    const auto rows = static_cast<std::int64_t>(durations.size());
    result.matrix.assign(static_cast<std::size_t>(rows * result.totalFrames), 0.0F);
    std::int64_t start = 0;
    for (std::int64_t t = 0; t < rows; ++t) {
        const std::int64_t d = durations[static_cast<std::size_t>(t)];
        for (std::int64_t f = start; f < start + d; ++f) {
            result.matrix[static_cast<std::size_t>(t * result.totalFrames + f)] = 1.0F;
        }
        start += d;
    }
    return result;
}

std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames)
{
    std::vector<float> out(static_cast<std::size_t>(channels * totalFrames), 0.0F);
    if (channels == 0 || totalFrames == 0 || realN == 0) return out;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(channels), static_cast<int>(totalFrames),
                static_cast<int>(realN), 1.0F, features.data(), static_cast<int>(realN), alignment.data(),
                static_cast<int>(totalFrames), 0.0F, out.data(), static_cast<int>(totalFrames));
    return out;
}

std::vector<float> transposeLast2D(std::span<const float> x, std::int64_t rows, std::int64_t cols)
{
    std::vector<float> out(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            out[static_cast<std::size_t>(c * rows + r)] = x[static_cast<std::size_t>(r * cols + c)];
        }
    }
    return out;
}

std::vector<float> hifiganShift(std::span<const float> x, std::int64_t channels, std::int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(channels * frames));
    if (frames == 0) return out;
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* in = x.data() + c * frames;
        float* row = out.data() + c * frames;
        row[0] = in[0];
        if (frames > 1) std::memcpy(row + 1, in, static_cast<std::size_t>(frames - 1) * sizeof(float));
    }
    return out;
}

BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta)
{
    constexpr int half = StyleTTS2Constants::refSplit;
    BlendedStyle style;
    style.ref128.resize(half);
    style.s128.resize(half);
    for (int i = 0; i < half; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const auto second = static_cast<std::size_t>(half + i);
        style.ref128[at] = alpha * sPred256[at] + (1.0F - alpha) * refS256[at];
        style.s128[at] = beta * sPred256[second] + (1.0F - beta) * refS256[second];
    }
    return style;
}

}  // namespace vocalbrook::StyleTTS2GlueOps
