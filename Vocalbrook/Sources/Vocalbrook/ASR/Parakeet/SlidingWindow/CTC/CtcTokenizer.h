#pragma once

#include "BpeTokenizer.h"

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The tokenizer of the CTC keyword model: the BPE tokenizer of the model folder with the
// word-boundary convention fixed. Immutable once loaded.
class CtcTokenizer {
public:
    struct Error {
        enum class Kind {
            tokenizerNotFound,  // folder
            missingFile,  // name, folder
            initializationFailed,  // message: the underlying description
            applicationSupportNotFound,
        };
        Kind kind = Kind::initializationFailed;
        std::filesystem::path folder;
        std::string name;
        std::string message;

        std::string userMessage() const;
        friend bool operator==(const Error&, const Error&) = default;
    };

    // From the default folder (getCtcModelDirectory()).
    static std::expected<std::shared_ptr<const CtcTokenizer>, Error> load();
    static std::expected<std::shared_ptr<const CtcTokenizer>, Error> load(const std::filesystem::path& folder);

    // The 110M variant's cache folder, whichever variant is otherwise in use.
    static std::expected<std::filesystem::path, Error> getCtcModelDirectory();

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    std::vector<int> encode(std::string_view text) const;  // with the word-boundary mark in front
    std::vector<int> encodeWithoutBoundary(std::string_view text) const;
    // With the mark first, then without; one list when both are equal.
    std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const noexcept { return *m_bpeTokenizer; }

private:
    std::shared_ptr<const BpeTokenizer> m_bpeTokenizer;
};

std::ostream& operator<<(std::ostream& os, const CtcTokenizer::Error& error);

}  // namespace vocalbrook
