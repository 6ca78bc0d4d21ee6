#pragma once

#include "Meetings/Database/TerminologyRows.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A half-open range of UTF-16 code units.
struct Utf16Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t length() const { return upper - lower; }
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// One recognised spelling replaced by its term's correct form.
struct TerminologyReplacement {
    std::string entryID;
    std::string variantID;
    std::string sourceText;  // as it stood in the input
    std::string replacementText;  // the correct form, as stored
    Utf16Range sourceUTF16Range;  // in the input
    Utf16Range correctedUTF16Range;  // in the output
    friend bool operator==(const TerminologyReplacement&, const TerminologyReplacement&) = default;
};

struct TerminologyApplication {
    std::string source;
    std::string text;
    std::vector<TerminologyReplacement> replacements;  // in order of position
    friend bool operator==(const TerminologyApplication&, const TerminologyApplication&) = default;
};

namespace TerminologyNormalizer {

// The Dictionary's matching form: NFKC, root-locale full lowercase, white-space runs (line
// breaks included) as one space, none at the ends. The database stores the same form.
std::string normalizedForMatching(std::string_view text);

}  // namespace TerminologyNormalizer

// Finds every recognised spelling of the given terms in a text and writes the correct form in
// its place. Immutable once built; copies share the candidates, any thread may use one.
class TerminologyApplier {
public:
    explicit TerminologyApplier(std::span<const TerminologyEntry> entries);

    TerminologyApplication apply(std::string_view text) const;

    std::size_t candidateCount() const;

    // One input character after normalisation: the characters it expands to share its range.
    struct NormalizedUnit {
        std::u16string character;
        std::int32_t sourceLower = 0;
        std::int32_t sourceUpper = 0;
        bool isWord = false;
    };
    // Exposed for the benchmark's reference walk over the same units.
    static std::vector<NormalizedUnit> normalizedSource(std::u16string_view input);
    static bool isWordCharacter(std::u16string_view character);

    struct Candidate {
        std::string entryID;
        std::string variantID;
        std::string canonicalText;
        std::u16string canonical16;
        std::u16string normalizedText;
        std::vector<std::u16string> characters;
        bool firstIsWord = false;
        bool lastIsWord = false;
    };
    // The candidates in match order: the first acceptable one at a position wins.
    std::span<const Candidate> candidates() const;

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
};
