#pragma once

#include "MandarinBertTokenizer.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vocalbrook {

// The g2pW model's characters and labels ("POLYPHONIC_CHARS.txt"): labels sorted by code point,
// their index being the index of the model's score.
struct MandarinPolyphoneCatalog {
    struct LoadError {
        std::string detail;
        std::string userMessage() const { return "POLYPHONIC_CHARS.txt parse error: " + detail; }
        friend bool operator==(const LoadError&, const LoadError&) = default;
    };

    std::vector<std::string> chars;
    std::vector<std::string> labels;
    std::unordered_map<std::string, std::vector<std::int64_t>> candidatesByChar;
    std::unordered_map<std::string, std::int64_t> charIndex;

    static std::expected<MandarinPolyphoneCatalog, LoadError> parse(std::string_view text);
    static std::expected<MandarinPolyphoneCatalog, std::variant<LoadError, cjk::FileReadError>>
    load(const std::filesystem::path& fileURL);

    const std::vector<std::int64_t>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(std::int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;
    // Tone mark at the end of a label → tone digit; no mark is tone 1.
    static std::string toneDigitForm(std::string_view label);
};

struct MandarinG2pwError {
    enum class Kind { missingOutput, shapeMismatch, cancelled, model };
    Kind kind = Kind::model;
    std::string detail;
    MLModelError modelError;  // kind model: the model layer's error, unchanged
    std::string userMessage() const;
    friend bool operator==(const MandarinG2pwError&, const MandarinG2pwError&) = default;
};

// Runs the g2pW polyphone model once per character to decide, and picks the best-scoring reading
// among the character's candidates. One call at a time.
class MandarinG2pwModel {
public:
    MandarinG2pwModel(std::shared_ptr<MLModel> model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                      std::int64_t maxLength)
        : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)), m_catalog(std::move(catalog)), m_maxLength(maxLength)
    {
    }

    // The folder's "vocab.txt", "POLYPHONIC_CHARS.txt" and "g2pw.mlmodelc"; the text describes a failure.
    static std::expected<std::shared_ptr<MandarinG2pwModel>, std::string> load(const std::filesystem::path& folder);

    std::expected<std::map<std::int64_t, std::string>, MandarinG2pwError>
    disambiguate(const std::vector<std::string>& chars, const std::vector<std::int64_t>& targets,
                 std::stop_token stop = {}) const;

    const MandarinPolyphoneCatalog& catalog() const noexcept { return m_catalog; }

private:
    std::expected<std::vector<float>, MandarinG2pwError> run(const MandarinBertTokenizer::Encoded& encoded,
                                                             std::int64_t position) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<MLModel> m_model;
    MandarinBertTokenizer m_tokenizer;
    MandarinPolyphoneCatalog m_catalog;
    std::int64_t m_maxLength = MandarinBertTokenizer::defaultMaxLength;
};

}  // namespace vocalbrook
