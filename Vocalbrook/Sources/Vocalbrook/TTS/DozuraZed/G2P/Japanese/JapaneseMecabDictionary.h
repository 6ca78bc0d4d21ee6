#pragma once

#include "CjkText.h"
#include "MappedFile.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vocalbrook {

// Loading fails with the engine's error for a malformed file, or with the file-reading error.
using JapaneseLoadError = std::variant<DozuraZedError, cjk::FileReadError>;
std::string userMessage(const JapaneseLoadError& error);

// MeCab's compiled dictionary (version 102): "sys.dic", "unk.dic", "char.bin", "matrix.bin",
// mapped read-only and read in place. Immutable after loading.
class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct CharInfo {
        std::uint32_t categoryMask = 0;
        std::uint32_t defaultCategory = 0;
        std::uint32_t length = 0;
        bool group = false;
        bool invoke = false;
        friend bool operator==(const CharInfo&, const CharInfo&) = default;
    };

    struct Feature {
        std::string firstColumn;
        std::string pron;
        std::string kana;
        friend bool operator==(const Feature&, const Feature&) = default;
    };

    // Only the loaders construct: a lexicon or dictionary that exists has passed its checks.
    class Key {
        friend class JapaneseMecabDictionary;
        Key() = default;
    };

    class Lexicon {
    public:
        Lexicon(Key, MappedFile file);
        static std::expected<std::shared_ptr<const Lexicon>, JapaneseLoadError> open(const std::filesystem::path& url);

        // (value, byte length) of every key that is a prefix of bytes[from…], shortest first.
        std::vector<std::pair<std::int32_t, std::size_t>> commonPrefixSearch(std::span<const std::uint8_t> bytes,
                                                                             std::size_t from) const;
        std::vector<Entry> entries(std::span<const std::uint8_t> bytes, std::size_t from) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        Feature feature(std::int64_t offset) const;

        std::uint64_t tokenCount() const noexcept { return m_tokenCount; }
        std::uint32_t leftSize() const noexcept { return m_leftSize; }
        std::uint32_t rightSize() const noexcept { return m_rightSize; }

    private:
        std::int32_t base(std::uint64_t unit) const noexcept;
        std::uint32_t check(std::uint64_t unit) const noexcept;

        MappedFile m_file;
        std::span<const std::uint8_t> m_data;
        std::uint64_t m_dartsOffset = 72;
        std::uint64_t m_dartsUnits = 0;
        std::uint64_t m_tokensOffset = 0;
        std::uint64_t m_tokenCount = 0;
        std::uint64_t m_featuresOffset = 0;
        std::uint64_t m_featuresLength = 0;
        std::uint32_t m_leftSize = 0;
        std::uint32_t m_rightSize = 0;
    };

    static std::expected<std::shared_ptr<const JapaneseMecabDictionary>, JapaneseLoadError>
    load(const std::filesystem::path& directory);

    explicit JapaneseMecabDictionary(Key) {}

    const Lexicon& system() const noexcept { return *m_system; }
    const Lexicon& unknown() const noexcept { return *m_unknown; }
    const std::vector<std::string>& categoryNames() const noexcept { return m_categoryNames; }
    std::uint16_t leftSize() const noexcept { return m_leftSize; }
    std::uint16_t rightSize() const noexcept { return m_rightSize; }

    CharInfo charInfo(char32_t scalar) const noexcept;
    // The cost of a node with right context r placed before one with left context l; 0 outside the matrix.
    std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const noexcept;

    static std::expected<void, DozuraZedError> validateLexicon(std::span<const std::uint8_t> bytes, std::string_view name);
    static std::expected<void, DozuraZedError> validateCharCategories(std::span<const std::uint8_t> bytes);
    static std::expected<void, DozuraZedError> validateConnectionMatrix(std::span<const std::uint8_t> bytes);
    static std::expected<void, JapaneseLoadError> validateAsset(std::string_view name, const std::filesystem::path& at);

private:
    std::shared_ptr<const Lexicon> m_system;
    std::shared_ptr<const Lexicon> m_unknown;
    MappedFile m_charFile;
    std::span<const std::uint8_t> m_charData;
    std::vector<std::string> m_categoryNames;
    std::uint64_t m_charMapOffset = 0;
    MappedFile m_matrixFile;
    std::span<const std::uint8_t> m_matrix;
    std::uint16_t m_leftSize = 0;
    std::uint16_t m_rightSize = 0;
};

}  // namespace vocalbrook
