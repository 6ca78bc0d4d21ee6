#pragma once

#include "MandarinBopomofoMap.h"
#include "MandarinCustomLexicon.h"
#include "MandarinJiebaHmm.h"
#include "MandarinPinyinDict.h"
#include "MandarinPolyphone.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vocalbrook {

// Mandarin text → bopomofo with tone digits, punctuation and untranslatable text passed through.
class MandarinG2P {
public:
    struct Pinyin {
        std::vector<std::string> readings;
        std::int64_t hanziCount = 0;
        friend bool operator==(const Pinyin&, const Pinyin&) = default;
    };
    struct Syllables {
        MandarinSyllables syllables;
        friend bool operator==(const Syllables&, const Syllables&) = default;
    };
    struct Punctuation {
        std::string text;
        friend bool operator==(const Punctuation&, const Punctuation&) = default;
    };
    struct Literal {
        std::string text;
        friend bool operator==(const Literal&, const Literal&) = default;
    };
    struct BopomofoOverride {
        std::string text;
        friend bool operator==(const BopomofoOverride&, const BopomofoOverride&) = default;
    };
    using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal, BopomofoOverride>;

    struct PolyphoneTarget {
        std::size_t segmentIdx = 0;
        std::int64_t charPos = 0;
        friend bool operator==(const PolyphoneTarget&, const PolyphoneTarget&) = default;
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<const MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    const MandarinCustomLexicon& customLexicon() const noexcept { return m_customLexicon; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { m_customLexicon = std::move(lexicon); }

    // Blocks while the polyphone model runs; a stop requested meanwhile gives `cancelled`.
    std::expected<std::string, DozuraZedError> phonemize(std::string_view text, std::stop_token stop = {}) const;

    static bool looksLikeHanzi(std::string_view text);
    static std::string normalizeText(std::string_view text);
    SegmentResult segment(const std::vector<std::string>& chars) const;

private:
    void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& into) const;

    std::shared_ptr<const MandarinPinyinDict> m_dict;
    std::optional<MandarinJiebaHmm> m_jiebaHmm;
    std::shared_ptr<const MandarinG2pwModel> m_g2pw;
    MandarinCustomLexicon m_customLexicon;
};

}  // namespace vocalbrook
