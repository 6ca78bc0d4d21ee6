// The pinyin dictionary's two files and the syllable readers, as a damaged asset or a user's
// text hands them over.
#include "FuzzSupport.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinPinyinDict.h"

fuzz::Seeds fuzz::seeds()
{
    const std::string single = std::string("\x60\x4F\0\0\x01\x03", 6) + "n\xC7\x90";
    const std::string phrase = std::string("\x06\0", 2) + "\xE4\xBD\xA0\xE5\xA5\xBD" + "\x02\x03n\xC7\x90\x04h\xC7\x8Eo";
    return {{"singles", single}, {"phrases", phrase}, {"syllable", "zh\xC5\x8Dng"}, {"digits", "LU\xCC\x88" "3"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vocalbrook;
    const auto input = fuzz::text(data, size);
    const auto singles = MandarinPinyinDict::parseSingles(input);
    const auto phrases = MandarinPinyinDict::parsePhrases(input);
    if (phrases) {
        const MandarinPinyinDict dict(*phrases, singles ? *singles : decltype(dict.singles){});
        if (dict.maxPhraseCharCount < 1) fuzz::fail("a dictionary's phrase window is below 1");
    }
    const auto marked = MandarinPinyinNormalizer::normalize(input.substr(0, 64));
    if (marked.tone < 1 || marked.tone > 5) fuzz::fail("a tone outside 1…5");
    (void)MandarinBopomofoMap::encode(marked.base, marked.tone, size % 2 == 0);
    if (const auto digits = MandarinPinyinNormalizer::parseDigitForm(input.substr(0, 64))) {
        if (digits->base.empty()) fuzz::fail("a digit-form syllable without letters");
        (void)MandarinBopomofoMap::encode(digits->base, digits->tone, false);
    }
    return 0;
}
