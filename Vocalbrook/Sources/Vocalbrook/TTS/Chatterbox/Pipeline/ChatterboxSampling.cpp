#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace vocalbrook::ChatterboxSampling {

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Distinct ids of the history that index the logits.
std::set<std::int64_t> distinctIds(std::span<const std::int64_t> generated, std::size_t size)
{
    std::set<std::int64_t> ids;
    for (const auto id : generated) {
        if (id >= 0 && static_cast<std::size_t>(id) < size) {
            ids.insert(id);
        }
    }
    return ids;
}

std::vector<std::size_t> byWeightDescending(const std::vector<float>& weights)
{
    std::vector<std::size_t> order(weights.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    return order;
}

// Walks the weights in index order taking u away; the first index that brings it to zero or below.
std::int64_t draw(const std::vector<float>& weights, float u)
{
    std::int64_t last = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0.0F)) {
            continue;
        }
        u -= weights[i];
        last = static_cast<std::int64_t>(i);
        if (u <= 0.0F) {
            return last;
        }
    }
    return last;
}

}  // namespace

std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, const Settings& settings, SplitMix64& rng)
{
    if (settings.repetitionPenalty != 1.0F) {
        for (const auto id : distinctIds(generated, logits.size())) {
            float& x = logits[static_cast<std::size_t>(id)];
            x = x < 0.0F ? x * settings.repetitionPenalty : x / settings.repetitionPenalty;
        }
    }
    if (settings.temperature != 1.0F) {
        const float t = settings.temperature <= 1e-6F ? 1e-6F : settings.temperature;
        const float scale = 1.0F / t;
        for (auto& x : logits) {
            x *= scale;
        }
    }
    float m = minusInfinity;
    for (const auto x : logits) {
        m = std::max(m, x);
    }
    std::vector<float> p(logits.size());
    float sum = 0.0F;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        p[i] = std::exp(logits[i] - m);
        sum += p[i];
    }
    for (auto& x : p) {
        x /= sum;
    }
    if (settings.minP > 0.0F) {
        float pmax = 0.0F;
        for (const auto x : p) {
            pmax = std::max(pmax, x);
        }
        const float cut = settings.minP * pmax;
        float kept = 0.0F;
        for (auto& x : p) {
            if (x < cut) {
                x = 0.0F;
            }
            kept += x;
        }
        for (auto& x : p) {
            x /= kept;
        }
    }
    if (settings.topP < 1.0F) {
        const auto order = byWeightDescending(p);
        float running = 0.0F;
        std::size_t i = 0;
        for (; i < order.size(); ++i) {
            running += p[order[i]];
            if (running >= settings.topP) {
                break;
            }
        }
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            p[order[j]] = 0.0F;
        }
        for (auto& x : p) {
            x /= running;
        }
    }
    const auto u = static_cast<float>(rng.nextUniform());
    return draw(p, u);
}

namespace {

// exp(logit − max) for finite-or-+inf logits above −∞; −∞ and NaN weigh 0.
std::vector<float> weightsOf(std::span<const float> logits, float& sum)
{
    float m = minusInfinity;
    for (const auto x : logits) {
        m = std::max(m, x);
    }
    std::vector<float> w(logits.size(), 0.0F);
    sum = 0.0F;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] > minusInfinity) {
            w[i] = std::exp(logits[i] - m);
        }
        if (std::isnan(w[i])) {
            w[i] = 0.0F;
        }
        sum += w[i];
    }
    return w;
}

}  // namespace

std::int64_t sampleNano(std::span<float> logits, std::span<const std::int64_t> generated, const NanoSettings& settings,
                        SplitMix64& rng)
{
    if (settings.temperature > 0.0F && settings.temperature != 1.0F) {
        const float scale = 1.0F / settings.temperature;
        for (auto& x : logits) {
            x *= scale;
        }
    }
    if (settings.topK >= 1 && static_cast<std::size_t>(settings.topK) < logits.size()) {
        std::vector<float> sorted(logits.begin(), logits.end());
        std::nth_element(sorted.begin(), sorted.begin() + (settings.topK - 1), sorted.end(), std::greater<>());
        const float threshold = sorted[static_cast<std::size_t>(settings.topK - 1)];
        for (auto& x : logits) {
            if (x < threshold) {
                x = minusInfinity;
            }
        }
    }
    if (settings.topP < 1.0F) {
        float sum = 0.0F;
        const auto w = weightsOf(logits, sum);
        const auto order = byWeightDescending(w);
        float c = 0.0F;
        for (std::size_t i = 0; i < order.size(); ++i) {
            c += w[order[i]] / sum;
            if (c >= settings.topP) {
                for (std::size_t j = i + 1; j < order.size(); ++j) {
                    logits[order[j]] = minusInfinity;
                }
                break;
            }
        }
    }
    if (settings.repetitionPenalty != 1.0F) {
        for (const auto id : distinctIds(generated, logits.size())) {
            float& x = logits[static_cast<std::size_t>(id)];
            if (std::isfinite(x)) {
                x = x < 0.0F ? x * settings.repetitionPenalty : x / settings.repetitionPenalty;
            }
        }
    }
    float sum = 0.0F;
    const auto w = weightsOf(logits, sum);
    const auto u = static_cast<float>(rng.nextUniform());
    return draw(w, sum * u);
}

}  // namespace vocalbrook::ChatterboxSampling
