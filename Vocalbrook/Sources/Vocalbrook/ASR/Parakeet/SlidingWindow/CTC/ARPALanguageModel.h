#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// Unigrams and bigrams of an ARPA back-off model, in natural logarithms.
class ARPALanguageModel {
public:
    struct Entry {
        float logProb = 0.0f;
        float backoff = 0.0f;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Error {
        std::filesystem::path path;  // the file that could not be opened
        std::string userMessage() const;
        friend bool operator==(const Error&, const Error&) = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    ARPALanguageModel() = default;

    static std::expected<ARPALanguageModel, Error> load(const std::filesystem::path& file);

    float score(std::string_view word, const std::optional<std::string>& prev) const;

    std::map<std::string, Entry, std::less<>> unigrams;
    std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>> bigrams;
};

std::ostream& operator<<(std::ostream& os, const ARPALanguageModel::Error& error);

}  // namespace vocalbrook
