#include "QuenvaleTypes.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vocalbrook {

std::string QuenvaleError::description() const
{
    switch (kind) {
    case Kind::invalidOptionCount:
        return "QUENVALE requires 2\u201332 options; received " + std::to_string(count) + ".";
    case Kind::emptyOption: return "QUENVALE option " + std::to_string(count) + " is empty.";
    case Kind::invalidModel: return "Invalid QUENVALE model: " + message;
    case Kind::invalidOutput: return "Invalid QUENVALE output: " + message;
    case Kind::emptyContext: return "QUENVALE requires a nonempty context.";
    case Kind::cancelled: return "QUENVALE scoring was cancelled.";
    case Kind::modelFailed:
    case Kind::downloadFailed:
    case Kind::fileSystemFailed: return message;
    }
    return message;
}

std::string_view toString(QuenvaleError::Kind kind) noexcept
{
    switch (kind) {
    case QuenvaleError::Kind::invalidOptionCount: return "invalidOptionCount";
    case QuenvaleError::Kind::emptyOption: return "emptyOption";
    case QuenvaleError::Kind::invalidModel: return "invalidModel";
    case QuenvaleError::Kind::invalidOutput: return "invalidOutput";
    case QuenvaleError::Kind::emptyContext: return "emptyContext";
    case QuenvaleError::Kind::cancelled: return "cancelled";
    case QuenvaleError::Kind::modelFailed: return "modelFailed";
    case QuenvaleError::Kind::downloadFailed: return "downloadFailed";
    case QuenvaleError::Kind::fileSystemFailed: return "fileSystemFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, QuenvaleError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const QuenvaleError& error)
{
    return os << error.kind << ": " << error.description();
}

namespace {

// Writes up to `limit` bytes of `text` as ids from `out`; true when the text had more.
bool encodeBytes(std::string_view text, std::int64_t limit, std::span<std::int32_t> out)
{
    const auto used = std::min<std::size_t>(text.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < used; ++i) out[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > static_cast<std::size_t>(limit);
}

}  // namespace

std::expected<QuenvaleInput, QuenvaleError> QuenvaleInput::make(std::string_view context,
                                                                std::span<const std::string> options)
{
    using L = QuenvaleLimits;
    if (context.empty()) return std::unexpected(QuenvaleError::emptyContext());
    const auto count = static_cast<std::int64_t>(options.size());
    if (count < L::minimumOptions || count > L::maximumOptions) {
        return std::unexpected(QuenvaleError::invalidOptionCount(count));
    }
    QuenvaleInput input;
    input.contextIds.assign(L::contextByteLimit, 0);
    input.optionIds.assign(L::maximumOptions * L::optionByteLimit, 0);
    input.optionMask.assign(L::maximumOptions, 0);
    input.contextWasTruncated = encodeBytes(context, L::contextByteLimit, input.contextIds);
    for (std::int64_t index = 0; index < count; ++index) {
        const std::string& option = options[static_cast<std::size_t>(index)];
        if (option.empty()) return std::unexpected(QuenvaleError::emptyOption(index));
        const auto row = std::span(input.optionIds).subspan(static_cast<std::size_t>(index * L::optionByteLimit),
                                                            static_cast<std::size_t>(L::optionByteLimit));
        if (encodeBytes(option, L::optionByteLimit, row)) input.truncatedOptionIndices.push_back(index);
        input.optionMask[static_cast<std::size_t>(index)] = 1;
    }
    return input;
}

std::expected<QuenvaleOutput, QuenvaleError> QuenvaleOutput::make(std::span<const float> logits,
                                                                  std::span<const float> rawProbabilities,
                                                                  std::int64_t optionCount)
{
    using L = QuenvaleLimits;
    const auto slots = static_cast<std::size_t>(L::maximumOptions);
    if (optionCount < L::minimumOptions || optionCount > L::maximumOptions || logits.size() != slots ||
        rawProbabilities.size() != slots) {
        return std::unexpected(QuenvaleError::invalidOutput("Unexpected output size"));
    }
    const auto finite = [](float v) { return std::isfinite(v); };
    if (!std::ranges::all_of(logits, finite) || !std::ranges::all_of(rawProbabilities, finite)) {
        return std::unexpected(QuenvaleError::invalidOutput("Model outputs contain a nonfinite value"));
    }
    if (!std::ranges::all_of(rawProbabilities, [](float p) { return p >= 0.0F && p <= 1.0F; })) {
        return std::unexpected(QuenvaleError::invalidOutput("Probabilities must be between zero and one"));
    }
    const auto live = static_cast<std::size_t>(optionCount);
    // -0.0f == 0.0f, so a negative zero counts as no mass.
    if (!std::ranges::all_of(rawProbabilities.subspan(live), [](float p) { return p == 0.0F; })) {
        return std::unexpected(QuenvaleError::invalidOutput("Padded options received probability mass"));
    }
    QuenvaleOutput output;
    output.logits.assign(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(live));
    output.rawProbabilities.assign(rawProbabilities.begin(), rawProbabilities.begin() + static_cast<std::ptrdiff_t>(live));
    const float largest = *std::ranges::max_element(output.logits);
    std::vector<double> exps(live);
    double sum = 0.0;
    for (std::size_t i = 0; i < live; ++i) {
        exps[i] = std::exp(static_cast<double>(output.logits[i]) - static_cast<double>(largest));
        sum += exps[i];
    }
    output.probabilities.resize(live);
    for (std::size_t i = 0; i < live; ++i) output.probabilities[i] = static_cast<float>(exps[i] / sum);
    // max_element keeps the first of equal values: the lowest index wins a tie.
    output.selectedIndex = std::ranges::max_element(output.probabilities) - output.probabilities.begin();
    return output;
}

}  // namespace vocalbrook
