#pragma once

#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vocalbrook {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
std::optional<JiebaHmmState> jiebaHmmState(int rawValue);

// The four-state word model of the jieba segmenter: log-probabilities only.
struct MandarinJiebaHmmTables {
    struct LoadError {
        enum class Kind { truncated, wrongSize };
        Kind kind = Kind::truncated;
        std::string text;
        long expected = 0;
        long actual = 0;
        std::string userMessage() const;
        friend bool operator==(const LoadError&, const LoadError&) = default;
    };
    struct Blobs {
        std::string start;
        std::string trans;
        std::string emit;
    };

    static constexpr double unknownCharLogProb = -3.14e38;

    std::array<double, 4> start{};
    std::array<std::array<double, 4>, 4> trans{};
    std::unordered_map<std::string, std::array<double, 4>> emit;

    static std::expected<MandarinJiebaHmmTables, LoadError> parse(std::string_view startData, std::string_view transData,
                                                                  std::string_view emitData);
    static std::expected<MandarinJiebaHmmTables, std::variant<LoadError, cjk::FileReadError>>
    load(const std::filesystem::path& directory);
    Blobs encoded() const;
};

struct MandarinJiebaHmm {
    MandarinJiebaHmmTables tables;

    // Viterbi over begin/middle/end/single tags; the words joined give the text back.
    std::vector<std::string> segment(std::string_view text) const;
};

}  // namespace vocalbrook
