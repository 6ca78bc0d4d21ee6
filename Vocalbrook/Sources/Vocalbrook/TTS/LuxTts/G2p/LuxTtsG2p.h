#pragma once

#include "Vocalbrook/TTS/LuxTts/LuxTtsError.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalbrook {

// The LuxTts English front end: text to the IPA phoneme string the LuxTts tokenizer reads. No
// model: every pronunciation comes from a lexicon with context forms, a phrase table, homograph
// readings, word-class sets and letter names, read from two resource files. Immutable once
// built, so one instance serves any number of threads; copies share the tables.
class LuxTtsG2p {
public:
    // One lexicon word. `mid` is the default; the others are context forms (absent when the
    // lexicon leaves the field empty).
    struct Row {
        std::string mid;
        std::optional<std::string> final;
        std::optional<std::string> unstr;
        std::optional<std::string> vowel;
        std::optional<std::string> pause;
        std::optional<std::string> start;
        std::optional<std::string> rvar;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // A multi-word phrase pronounced as a whole; `midcap` and `startcap` serve a capitalised first word.
    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false;  // flagged "$atend"
        std::vector<std::string> flagWords;
        friend bool operator==(const PhraseEntry&, const PhraseEntry&) = default;
    };

    struct FlagSets {
        std::unordered_set<std::string> verbf;
        std::unordered_set<std::string> verbsf;
        std::unordered_set<std::string> nounf;
        std::unordered_set<std::string> pastf;
        std::unordered_set<std::string> verbextend;
        std::unordered_set<std::string> pauseWords;  // "pause" and "brk"
        std::unordered_set<std::string> allcapsWords;  // "allcaps" less "abbrev"
    };

    // One element of a clause: a word as written, the parts of a hyphenated compound, or a
    // ready phoneme string.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;  // word, literal
        std::vector<std::string> parts;  // hyph
        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string text) { return {Kind::literal, std::move(text), {}}; }
        friend bool operator==(const Item&, const Item&) = default;
    };

    // Word-class counters of one clause: which homograph reading the next word takes.
    struct Counters {
        int verbCount = 0;
        int verbSCount = 0;
        int nounCount = 0;
        int pastCount = 0;
        std::optional<std::string> homographKey(std::string_view token) const;
        friend bool operator==(const Counters&, const Counters&) = default;
    };

    static constexpr std::string_view lexiconFileName = "luxtts_en_us_lexicon.tsv.zz";
    static constexpr std::string_view auxFileName = "luxtts_en_us_g2p_aux.json";
    // Overrides the installed data folder (tests).
    static constexpr std::string_view resourceDirectoryVariable = "VOCALBROOK_DATA_DIR";

    // The package's data folder: the override when set, else "share/vocalbrook" beside the
    // program's installation prefix (the folder above the executable's).
    static std::filesystem::path resourceDirectory();

    // Both resource files from the data folder; "bundled G2P resources missing" when either is absent.
    static std::expected<LuxTtsG2p, LuxTtsError> load();
    static std::expected<LuxTtsG2p, LuxTtsError> load(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile);

    // The word as written (curly apostrophes made straight), else its lower case.
    const Row* lookup(std::string_view word) const;

    // Normalises the text first.
    std::string phonemize(std::string_view text) const;
    std::string phonemizeNormalized(std::string_view text) const;

    // One phoneme string per pronunciation unit of the clause, in order.
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial, const std::vector<bool>& breakBefore) const;
    std::string selectWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                           const std::optional<std::string>& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
    std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                           const std::optional<std::string>& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;

    // Words without a lexicon row, and words spelled out.
    std::string oovPron(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::string suffixS(std::string_view pron);
    static std::vector<std::string> camelParts(std::string_view word);
    // The first character (grapheme cluster) that is not a stress mark.
    static std::optional<std::string> firstPhone(std::string_view phonemes);

    const std::unordered_map<std::string, Row>& entries() const;
    const std::unordered_map<std::string, PhraseEntry>& phrases() const;
    std::size_t maxPhraseLength() const;
    const std::unordered_map<std::string, std::map<std::string, std::string>>& homographs() const;
    const FlagSets& flagSets() const;
    const std::unordered_map<std::string, std::string>& letters() const;

private:
    struct Tables;
    explicit LuxTtsG2p(std::shared_ptr<const Tables> tables);

    std::shared_ptr<const Tables> m_tables;
};

}  // namespace vocalbrook
