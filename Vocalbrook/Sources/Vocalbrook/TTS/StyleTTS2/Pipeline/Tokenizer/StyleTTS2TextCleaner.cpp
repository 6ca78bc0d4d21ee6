#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

namespace vocalbrook::StyleTTS2TextCleaner {

namespace {

std::string fromScalars(std::u32string_view scalars)
{
    return G2PUnicode::utf8(scalars);
}

}  // namespace

std::string_view padSymbol()
{
    return "$";
}

const std::string& punctuation()
{
    static const std::string text = fromScalars(U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ");
    return text;
}

std::string_view letters()
{
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}

const std::string& ipaLetters()
{
    static const std::string text = fromScalars(
        U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256"
        U"\u00F0\u02A4\u0259\u0258\u025A\u025B\u025C\u025D\u025E\u025F\u0284\u0261"
        U"\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
        U"\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8"
        U"\u0275\u0278\u03B8\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281"
        U"\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
        U"\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0"
        U"\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2"
        U"\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B");
    return text;
}

const std::vector<std::string>& symbols()
{
    static const std::vector<std::string> table
        = G2PUnicode::graphemes(std::string(padSymbol()) + punctuation() + std::string(letters()) + ipaLetters());
    return table;
}

const std::unordered_map<std::string, std::int32_t>& dictionary()
{
    static const std::unordered_map<std::string, std::int32_t> map = [] {
        std::unordered_map<std::string, std::int32_t> ids;
        const auto& table = symbols();
        for (std::size_t i = 0; i < table.size(); ++i) ids.emplace(table[i], static_cast<std::int32_t>(i));
        return ids;
    }();
    return map;
}

int vocabularySize()
{
    return static_cast<int>(symbols().size());
}

std::vector<std::int32_t> encode(std::string_view text, bool prependPad)
{
    const auto clusters = G2PUnicode::graphemes(text);
    std::vector<std::int32_t> ids;
    ids.reserve(clusters.size() + (prependPad ? 1U : 0U));
    if (prependPad) ids.push_back(0);
    const auto& map = dictionary();
    for (const auto& cluster : clusters) {
        if (const auto found = map.find(cluster); found != map.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace vocalbrook::StyleTTS2TextCleaner
