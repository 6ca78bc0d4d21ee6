#include "Cleanup/TerminologyApplier.h"

#include "Cleanup/Utf16Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace TerminologyNormalizer {

std::string normalizedForMatching(std::string_view text)
{
    return terminologytext::normalizedVariantText(text);
}

}  // namespace TerminologyNormalizer

namespace {

icu::UnicodeString alias(std::u16string_view text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()));
}

std::u16string_view view(const icu::UnicodeString& text)
{
    return {reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length())};
}

bool isWhiteSpaceCharacter(std::u16string_view character)
{
    if (character.empty()) {
        return false;
    }
    UChar32 first = 0;
    std::int32_t at = 0;
    U16_NEXT(character.data(), at, static_cast<std::int32_t>(character.size()), first);
    return u_hasBinaryProperty(first, UCHAR_WHITE_SPACE);
}

// Splits a text into its characters (extended grapheme clusters).
class CharacterSplitter {
public:
    // Calls `each(start, end)` for every character of `text`.
    template <class Each>
    void split(const icu::UnicodeString& text, Each&& each)
    {
        if (text.isEmpty()) {
            return;
        }
        // ASCII text needs no segmentation rules: every unit is a character, but CR LF is one.
        const UChar* units = text.getBuffer();
        if (std::all_of(units, units + text.length(), [](UChar c) { return c < 0x80; })) {
            for (std::int32_t i = 0; i < text.length();) {
                const std::int32_t next = units[i] == u'\r' && i + 1 < text.length() && units[i + 1] == u'\n' ? i + 2 : i + 1;
                each(i, next);
                i = next;
            }
            return;
        }
        if (!m_created) {
            m_created = true;
            UErrorCode status = U_ZERO_ERROR;
            m_iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) {
                m_iterator.reset();
            }
        }
        if (!m_iterator) {
            for (std::int32_t i = 0; i < text.length();) {
                const std::int32_t next = text.moveIndex32(i, 1);
                each(i, next);
                i = next;
            }
            return;
        }
        m_iterator->setText(text);
        std::int32_t previous = 0;
        for (std::int32_t at = m_iterator->next(); at != icu::BreakIterator::DONE; at = m_iterator->next()) {
            each(previous, at);
            previous = at;
        }
    }

private:
    bool m_created = false;  // created on the first text that needs it: creating one is costly
    std::unique_ptr<icu::BreakIterator> m_iterator;
};

const icu::Normalizer2* nfkcForm()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? form : nullptr;
}

}  // namespace

struct TerminologyApplier::Data {
    // A trie over the candidates' characters: walking it along the units from a position finds
    // exactly the candidates whose characters all match there; tried in match order, they give
    // the candidate the walk over every candidate would pick.
    struct Node {
        std::unordered_map<std::u16string, std::uint32_t> children;
        std::vector<std::uint32_t> ending;  // candidates whose last character leads here
    };
    std::vector<Candidate> candidates;
    std::vector<Node> nodes {Node {}};
};

bool TerminologyApplier::isWordCharacter(std::u16string_view character)
{
    constexpr std::uint32_t alphanumeric = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    const auto length = static_cast<std::int32_t>(character.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U16_NEXT(character.data(), at, length, c);
        if (c == 0x5F || (U_GET_GC_MASK(c) & alphanumeric) != 0) {
            return true;
        }
    }
    return false;
}

TerminologyApplier::TerminologyApplier(std::span<const TerminologyEntry> entries)
{
    auto data = std::make_shared<Data>();
    CharacterSplitter splitter;
    for (const TerminologyEntry& entry : entries) {
        if (entry.variants.empty() || TerminologyNormalizer::normalizedForMatching(entry.canonicalText).empty()) {
            continue;
        }
        for (const TerminologyVariant& variant : entry.variants) {
            const std::string normalized = TerminologyNormalizer::normalizedForMatching(variant.text);
            if (normalized.empty()) {
                continue;
            }
            Candidate candidate;
            candidate.entryID = entry.id;
            candidate.variantID = variant.id;
            candidate.canonicalText = entry.canonicalText;
            candidate.canonical16 = utf16text::fromUtf8(entry.canonicalText);
            candidate.normalizedText = utf16text::fromUtf8(normalized);
            const icu::UnicodeString unicode = alias(candidate.normalizedText);
            splitter.split(unicode, [&](std::int32_t start, std::int32_t end) {
                candidate.characters.emplace_back(view(unicode).substr(static_cast<std::size_t>(start),
                                                                       static_cast<std::size_t>(end - start)));
            });
            candidate.firstIsWord = isWordCharacter(candidate.characters.front());
            candidate.lastIsWord = isWordCharacter(candidate.characters.back());
            data->candidates.push_back(std::move(candidate));
        }
    }
    std::stable_sort(data->candidates.begin(), data->candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.characters.size() != b.characters.size()) {
            return a.characters.size() > b.characters.size();
        }
        const std::int8_t byScalars = alias(a.normalizedText).compareCodePointOrder(alias(b.normalizedText));
        if (byScalars != 0) {
            return byScalars < 0;
        }
        if (a.entryID != b.entryID) {
            return a.entryID < b.entryID;
        }
        return a.variantID < b.variantID;
    });
    for (std::uint32_t i = 0; i < data->candidates.size(); ++i) {
        std::uint32_t node = 0;
        for (const std::u16string& character : data->candidates[i].characters) {
            const auto [child, added] =
                data->nodes[node].children.try_emplace(character, static_cast<std::uint32_t>(data->nodes.size()));
            const std::uint32_t next = child->second;
            if (added) {
                data->nodes.emplace_back();
            }
            node = next;
        }
        data->nodes[node].ending.push_back(i);
    }
    m_data = std::move(data);
}

std::size_t TerminologyApplier::candidateCount() const
{
    return m_data->candidates.size();
}

std::span<const TerminologyApplier::Candidate> TerminologyApplier::candidates() const
{
    return m_data->candidates;
}

std::vector<TerminologyApplier::NormalizedUnit> TerminologyApplier::normalizedSource(std::u16string_view input)
{
    std::vector<NormalizedUnit> units;
    const icu::Normalizer2* nfkc = nfkcForm();
    CharacterSplitter inputSplitter;
    CharacterSplitter expansionSplitter;
    std::optional<NormalizedUnit> pendingSpace;
    const icu::UnicodeString source = alias(input);

    const auto emit = [&](std::u16string_view character, std::int32_t lower, std::int32_t upper) {
        if (isWhiteSpaceCharacter(character)) {
            if (!pendingSpace) {
                pendingSpace = NormalizedUnit {u" ", lower, upper, false};
            }
            pendingSpace->sourceUpper = upper;
            return;
        }
        if (pendingSpace) {
            units.push_back(*pendingSpace);
            pendingSpace.reset();
        }
        units.push_back(NormalizedUnit {std::u16string(character), lower, upper, isWordCharacter(character)});
    };

    inputSplitter.split(source, [&](std::int32_t lower, std::int32_t upper) {
        const std::u16string_view original = input.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
        // Plain ASCII needs neither normalisation nor a second split.
        if (original.size() == 1 && original[0] < 0x80) {
            char16_t c = original[0];
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
            emit(std::u16string_view(&c, 1), lower, upper);
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString mapped = nfkc ? nfkc->normalize(alias(original), status) : alias(original);
        if (U_FAILURE(status)) {
            mapped = alias(original);
        }
        mapped.toLower(icu::Locale::getRoot());
        expansionSplitter.split(mapped, [&](std::int32_t start, std::int32_t end) {
            emit(view(mapped).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), lower, upper);
        });
    });
    if (pendingSpace) {
        units.push_back(*pendingSpace);
    }
    return units;
}

namespace {

struct SourceMatch {
    const TerminologyApplier::Candidate* candidate = nullptr;
    std::int32_t sourceLower = 0;
    std::int32_t sourceUpper = 0;
    std::size_t nextNormalizedIndex = 0;
};

std::optional<SourceMatch> tryCandidate(const TerminologyApplier::Candidate& candidate, std::u16string_view input,
                                        const std::vector<TerminologyApplier::NormalizedUnit>& units, std::size_t a)
{
    const std::size_t length = candidate.characters.size();
    const std::size_t count = units.size();
    if (length == 0 || a + length > count) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (candidate.characters[i] != units[a + i].character) {
            return std::nullopt;
        }
    }
    if (a > 0 && candidate.firstIsWord && units[a - 1].isWord) {
        return std::nullopt;
    }
    if (a + length < count && candidate.lastIsWord && units[a + length].isWord) {
        return std::nullopt;
    }
    const std::int32_t lower = units[a].sourceLower;
    const std::int32_t upper = units[a + length - 1].sourceUpper;
    const std::u16string_view sourceText = input.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
    if (utf16text::canonicallyEqual(sourceText, candidate.canonical16)) {
        return std::nullopt;  // already written correctly: another term may still apply
    }
    std::size_t next = a + length;
    while (next < count && units[next].sourceLower < upper) {
        ++next;
    }
    return SourceMatch {&candidate, lower, upper, next};
}

}  // namespace

TerminologyApplication TerminologyApplier::apply(std::string_view text) const
{
    TerminologyApplication application {std::string(text), std::string(text), {}};
    if (m_data->candidates.empty() || text.empty()) {
        return application;
    }
    const std::u16string input = utf16text::fromUtf8(text);
    const std::vector<NormalizedUnit> units = normalizedSource(input);

    std::vector<SourceMatch> matches;
    std::vector<std::uint32_t> fitting;
    for (std::size_t a = 0; a < units.size();) {
        fitting.clear();
        std::uint32_t node = 0;
        for (std::size_t j = a; j < units.size(); ++j) {
            const auto& children = m_data->nodes[node].children;
            const auto child = children.find(units[j].character);
            if (child == children.end()) {
                break;
            }
            node = child->second;
            const auto& ending = m_data->nodes[node].ending;
            fitting.insert(fitting.end(), ending.begin(), ending.end());
        }
        std::sort(fitting.begin(), fitting.end());
        std::optional<SourceMatch> found;
        for (const std::uint32_t index : fitting) {
            found = tryCandidate(m_data->candidates[index], input, units, a);
            if (found) {
                break;
            }
        }
        if (!found) {
            ++a;
            continue;
        }
        matches.push_back(*found);
        a = found->nextNormalizedIndex;
    }
    if (matches.empty()) {
        return application;
    }

    std::u16string output;
    output.reserve(input.size());
    std::size_t cursor = 0;
    for (const SourceMatch& match : matches) {
        const auto lower = static_cast<std::size_t>(match.sourceLower);
        const auto upper = static_cast<std::size_t>(match.sourceUpper);
        output.append(input, cursor, lower - cursor);
        const auto correctedLower = static_cast<std::int64_t>(output.size());
        output.append(match.candidate->canonical16);
        const auto correctedUpper = static_cast<std::int64_t>(output.size());
        application.replacements.push_back(TerminologyReplacement {
            match.candidate->entryID,
            match.candidate->variantID,
            utf16text::toUtf8(std::u16string_view(input).substr(lower, upper - lower)),
            match.candidate->canonicalText,
            Utf16Range {match.sourceLower, match.sourceUpper},
            Utf16Range {correctedLower, correctedUpper},
        });
        cursor = upper;
    }
    output.append(input, cursor, std::u16string::npos);
    application.text = utf16text::toUtf8(output);
    return application;
}
