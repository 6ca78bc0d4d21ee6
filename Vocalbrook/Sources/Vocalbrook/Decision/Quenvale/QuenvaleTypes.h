#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The option scorer's one error. Errors of the layers below (model runtime, model hub, file
// system) travel in their own cases with their description unchanged.
struct QuenvaleError {
    enum class Kind {
        invalidOptionCount,  // count: the option count received
        emptyOption,  // count: the index of the empty option
        invalidModel,  // message
        invalidOutput,  // message
        emptyContext,
        cancelled,
        modelFailed,  // message: the model runtime's description
        downloadFailed,  // message: the model hub's description
        fileSystemFailed,  // message: the file system's description
    };

    Kind kind = Kind::invalidModel;
    std::int64_t count = 0;
    std::string message;

    static QuenvaleError invalidOptionCount(std::int64_t received) { return {Kind::invalidOptionCount, received, {}}; }
    static QuenvaleError emptyOption(std::int64_t index) { return {Kind::emptyOption, index, {}}; }
    static QuenvaleError invalidModel(std::string message) { return {Kind::invalidModel, 0, std::move(message)}; }
    static QuenvaleError invalidOutput(std::string message) { return {Kind::invalidOutput, 0, std::move(message)}; }
    static QuenvaleError emptyContext() { return {Kind::emptyContext, 0, {}}; }
    static QuenvaleError cancelled() { return {Kind::cancelled, 0, {}}; }
    static QuenvaleError modelFailed(std::string description) { return {Kind::modelFailed, 0, std::move(description)}; }
    static QuenvaleError downloadFailed(std::string description)
    {
        return {Kind::downloadFailed, 0, std::move(description)};
    }
    static QuenvaleError fileSystemFailed(std::string description)
    {
        return {Kind::fileSystemFailed, 0, std::move(description)};
    }

    std::string description() const;
    friend bool operator==(const QuenvaleError&, const QuenvaleError&) = default;
};

std::string_view toString(QuenvaleError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, QuenvaleError::Kind kind);
std::ostream& operator<<(std::ostream& os, const QuenvaleError& error);

struct QuenvaleLimits {
    static constexpr std::int64_t contextByteLimit = 224;
    static constexpr std::int64_t optionByteLimit = 96;
    static constexpr std::int64_t maximumOptions = 32;
    static constexpr std::int64_t minimumOptions = 2;
};

// One request as the model reads it: every UTF-8 byte b is the id b + 1, 0 where no byte is.
struct QuenvaleInput {
    std::vector<std::int32_t> contextIds;  // 224
    std::vector<std::int32_t> optionIds;  // 32 rows of 96
    std::vector<std::int32_t> optionMask;  // 32
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;  // increasing

    static std::expected<QuenvaleInput, QuenvaleError> make(std::string_view context,
                                                            std::span<const std::string> options);
};

// The model's answer checked, and the choice made from the softmax of the live logits.
struct QuenvaleOutput {
    std::int64_t selectedIndex = 0;
    std::vector<float> logits;  // live options only
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;

    static std::expected<QuenvaleOutput, QuenvaleError> make(std::span<const float> logits,
                                                             std::span<const float> rawProbabilities,
                                                             std::int64_t optionCount);
};

struct QuenvaleResult {
    std::int64_t selectedIndex = 0;
    std::string selectedOption;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;

    friend bool operator==(const QuenvaleResult&, const QuenvaleResult&) = default;
};

}  // namespace vocalbrook
