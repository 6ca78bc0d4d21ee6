#pragma once

#include <Vocalbrook/TTS/LuxTts/LuxTtsError.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

// The pure numeric rules of a LuxTts synthesis.
namespace vocalbrook::LuxTtsSolver {

// P + ⌈P / promptTokenCount × textTokenCount / speed⌉, left to right in doubles; none when the
// estimate does not fit a signed 64-bit integer. Needs promptTokenCount ≥ 1 and speed > 0.
std::optional<std::int64_t> featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                           std::int64_t textTokenCount, double speed) noexcept;

// numSteps + 1 times from 0 to 1, bent towards 0 by the shift.
std::vector<double> timeSteps(int numSteps, double tShift);

// The token each frame conditions on: ⌊F / T⌋ frames per token, the rest on the pad slot T.
std::expected<std::vector<std::int64_t>, LuxTtsError> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// One anchored Euler step; the last step lands on the predicted end point.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast);

// The same step in place over floats, as the synthesizer runs it.
void anchorEulerUpdateInPlace(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast) noexcept;

}  // namespace vocalbrook::LuxTtsSolver
