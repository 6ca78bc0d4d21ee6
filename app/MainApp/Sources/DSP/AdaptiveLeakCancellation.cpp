#include "DSP/AdaptiveLeakCancellation.h"

#include "DSP/LeakDelayEstimation.h"
#include "DSP/PackedRealFFT.h"

#include <algorithm>
#include <cmath>

namespace micleak {

namespace {

struct Centered {
    std::vector<float> values;
    float energy = 0;
};

Centered centered(std::span<const float> block)
{
    double sum = 0;
    for (const float v : block) sum += v;
    const auto mean = static_cast<float>(sum / static_cast<double>(block.size()));
    Centered result{std::vector<float>(block.size()), 0};
    for (std::size_t i = 0; i < block.size(); ++i) {
        result.values[i] = block[i] - mean;
        result.energy += result.values[i] * result.values[i];
    }
    return result;
}

float dot(const std::vector<float>& a, const std::vector<float>& b)
{
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// Coherent when threshold < |m·r| / (‖m‖·‖r‖); a silent reference only under a negative threshold.
bool coherent(const Centered& m, const Centered& r, float threshold)
{
    if (!(r.energy > 0)) return threshold < 0;
    return threshold < std::abs(dot(m.values, r.values)) / (std::sqrt(m.energy) * std::sqrt(r.energy));
}

}  // namespace

std::vector<float> alignedReference(std::span<const float> app, std::int64_t lag, std::size_t count)
{
    std::vector<float> result(count, 0.0f);
    const auto size = static_cast<std::int64_t>(app.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t j = lag + static_cast<std::int64_t>(i);
        if (j >= 0 && j < size) result[i] = app[static_cast<std::size_t>(j)];
    }
    return result;
}

std::vector<bool> muteMask(const std::vector<bool>& training, std::span<const float> energies, float ceiling,
                           const MicLeakConfiguration& configuration)
{
    std::vector<bool> mask = training;
    if (configuration.muteGapCloseBlocks <= 0) return mask;
    const std::size_t n = training.size();
    std::size_t i = 0;
    while (i < n && !training[i]) ++i;
    while (i < n) {
        std::size_t next = i + 1;
        while (next < n && !training[next]) ++next;
        if (next >= n) break;  // a run at the end is never filled
        const std::size_t gap = next - i - 1;
        if (gap > 0 && gap <= static_cast<std::size_t>(configuration.muteGapCloseBlocks)) {
            bool quiet = true;
            for (std::size_t j = i + 1; j < next; ++j) quiet = quiet && energies[j] <= ceiling;
            if (quiet) std::fill(mask.begin() + static_cast<std::ptrdiff_t>(i + 1), mask.begin() + static_cast<std::ptrdiff_t>(next), true);
        }
        i = next;
    }
    return mask;
}

namespace {

// The selection over a reference given sample by sample (`referenceAt(i)` for i below
// `referenceSize`, asked for in order), so the caller need not hold an aligned copy. The
// band-passed signals are filtered as the blocks go by; the decoy is a second filter over the same
// reference, D samples ahead, so its values are exactly those of the whole filtered track.
template <class ReferenceAt>
BlockSelection selectBlocks(std::span<const float> mic, ReferenceAt referenceAt, std::size_t referenceSize,
                            int sampleRate, float threshold, const MicLeakConfiguration& configuration)
{
    const std::size_t B = static_cast<std::size_t>(std::max(configuration.blockSize, 0));
    const std::size_t n = B > 0 ? mic.size() / B : 0;
    BlockSelection selection;
    if (n < 1) return selection;

    const auto D = static_cast<std::size_t>(std::max(configuration.decoyLagSeconds * sampleRate, 0.0));
    BandPassStream micFilter(sampleRate, configuration.analysisBandHz);
    BandPassStream referenceFilter(sampleRate, configuration.analysisBandHz);
    BandPassStream decoyFilter(sampleRate, configuration.analysisBandHz);
    std::size_t decoyPosition = 0;  // the next reference sample the decoy filter reads
    std::vector<float> micBlock(B);
    std::vector<float> referenceBlock(B);
    std::vector<float> decoyBlock(B);

    std::vector<float> energy(n, 0.0f);
    std::vector<bool> coherentMask(n, false);
    std::vector<float> coherentEnergies;
    int paired = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t start = j * B;
        const std::size_t end = start + B;
        for (std::size_t i = start; i < end; ++i) energy[j] += mic[i] * mic[i];
        for (std::size_t i = 0; i < B; ++i) {
            micBlock[i] = micFilter.next(mic[start + i]);
            referenceBlock[i] = referenceFilter.next(referenceAt(start + i));
        }
        const bool decoyFits = end + D <= referenceSize;
        if (decoyFits) {
            for (; decoyPosition < start + D; ++decoyPosition) decoyFilter.next(referenceAt(decoyPosition));
            for (std::size_t i = 0; i < B; ++i, ++decoyPosition) decoyBlock[i] = decoyFilter.next(referenceAt(decoyPosition));
        }

        const Centered m = centered(micBlock);
        if (!(m.energy > 0)) continue;
        const Centered r = centered(referenceBlock);
        const bool isCoherent = coherent(m, r, threshold);
        if (isCoherent) {
            coherentMask[j] = true;
            coherentEnergies.push_back(energy[j]);
            ++selection.coherentBlocks;
        }
        if (decoyFits) {
            if (isCoherent) ++paired;
            const Centered d = centered(decoyBlock);
            if (coherent(m, d, threshold)) ++selection.decoyBlocks;
        }
    }

    selection.training.assign(n, false);
    if (selection.coherentBlocks >= 1 &&
        configuration.chanceCoherenceMargin * static_cast<float>(selection.decoyBlocks) <= static_cast<float>(paired)) {
        std::vector<float> sorted = coherentEnergies;
        std::sort(sorted.begin(), sorted.end());
        const float ceiling = sorted[sorted.size() / 2] * std::pow(10.0f, configuration.ownerQuietHeadroomDB / 10.0f);
        for (std::size_t j = 0; j < n; ++j) {
            if (coherentMask[j] && energy[j] <= ceiling) {
                selection.training[j] = true;
                ++selection.trainingBlocks;
            }
        }
        selection.muteMask = muteMask(selection.training, energy, ceiling, configuration);
    }
    return selection;
}

}  // namespace

BlockSelection trainingBlocks(std::span<const float> mic, std::span<const float> aligned, int sampleRate, float threshold,
                              const MicLeakConfiguration& configuration)
{
    return selectBlocks(
        mic, [aligned](std::size_t i) { return i < aligned.size() ? aligned[i] : 0.0f; }, aligned.size(), sampleRate, threshold, configuration);
}

LinearCancellation cancelLinearPath(std::span<const float> mic, std::span<const float> app, std::int64_t lagSamples,
                                    int sampleRate, float coherenceThreshold, const MicLeakConfiguration& configuration)
{
    LinearCancellation result;
    result.residual.assign(mic.begin(), mic.end());
    result.echo.assign(mic.size(), 0.0f);

    const int B = configuration.blockSize;
    const int L = configuration.filterTaps;
    const std::int64_t N64 = 2 * static_cast<std::int64_t>(L);
    const bool powerOfTwo = N64 > 0 && (N64 & (N64 - 1)) == 0;
    if (B <= 0 || N64 < 2 * static_cast<std::int64_t>(B) || N64 < 4 || !powerOfTwo || N64 > (1 << 24) ||
        mic.size() < static_cast<std::size_t>(B) || sampleRate <= 0)
        return result;
    const int N = static_cast<int>(N64);
    auto fft = PackedRealFFT::make(N);
    if (!fft) return result;

    // The app track shifted by the lag is read in place rather than copied: one whole track less.
    const auto appCount = static_cast<std::int64_t>(app.size());
    const auto ref = [app, appCount, lagSamples](std::size_t i) {
        const std::int64_t k = lagSamples + static_cast<std::int64_t>(i);
        return k >= 0 && k < appCount ? app[static_cast<std::size_t>(k)] : 0.0f;
    };
    const BlockSelection selection = selectBlocks(mic, ref, mic.size(), sampleRate, coherenceThreshold, configuration);
    result.coherentBlocks = selection.coherentBlocks;
    result.decoyBlocks = selection.decoyBlocks;
    result.trainingBlocks = selection.trainingBlocks;
    if (selection.trainingBlocks < configuration.minTrainingBlocks) return result;

    const std::size_t blockSize = static_cast<std::size_t>(B);
    const std::size_t blocks = mic.size() / blockSize;
    const auto advance = [&](std::vector<float>& buffer, std::size_t start) {
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(blockSize), buffer.end(), buffer.begin());
        float* tail = buffer.data() + buffer.size() - blockSize;
        for (std::size_t i = 0; i < blockSize; ++i) tail[i] = ref(start + i);
    };

    // Training pass: only the selected blocks adapt the filter, but every block moves the buffer.
    PackedSpectrum W = PackedSpectrum::zeros(static_cast<std::size_t>(L));
    std::vector<float> buffer(static_cast<std::size_t>(N), 0.0f);
    std::vector<float> errorBuffer(static_cast<std::size_t>(N), 0.0f);
    float power = 1e-6f;
    for (std::size_t j = 0; j < blocks; ++j) {
        const std::size_t s = j * blockSize;
        advance(buffer, s);
        if (!selection.training[j]) continue;
        const PackedSpectrum X = fft->forward(buffer);
        const std::vector<float> y = fft->inverse(X.multiplied(W));
        std::fill(errorBuffer.begin(), errorBuffer.end(), 0.0f);
        for (std::size_t i = 0; i < blockSize; ++i) {
            errorBuffer[static_cast<std::size_t>(N) - blockSize + i] = mic[s + i] - y[static_cast<std::size_t>(N) - blockSize + i];
        }
        const PackedSpectrum Ef = fft->forward(errorBuffer);
        float bins = 0;
        for (const float v : X.real) bins += v * v;
        for (const float v : X.imaginary) bins += v * v;
        power = 0.9f * power + 0.1f * bins / static_cast<float>(L);
        W.accumulateNLMS(X, Ef, configuration.adaptationRate, power);
        W.project(configuration.maxFilterMagnitude);
    }

    // Filtering pass with the final filter over every whole block.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (std::size_t j = 0; j < blocks; ++j) {
        const std::size_t s = j * blockSize;
        advance(buffer, s);
        const std::vector<float> y = fft->inverse(fft->forward(buffer).multiplied(W));
        for (std::size_t i = 0; i < blockSize; ++i) {
            const float echo = y[static_cast<std::size_t>(N) - blockSize + i];
            result.echo[s + i] = echo;
            result.residual[s + i] = mic[s + i] - echo;
        }
    }
    result.muteMask = selection.muteMask;
    return result;
}

}  // namespace micleak
