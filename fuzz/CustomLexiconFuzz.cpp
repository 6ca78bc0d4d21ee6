// A user's Mandarin pronunciation file: it builds whole or fails with a message, and a lexicon
// that builds answers every lookup.
#include "FuzzSupport.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinCustomLexicon.h"

fuzz::Seeds fuzz::seeds()
{
    return {{"entries", "# words\n\xE9\x87\x8D\xE5\xBA\x86 chong2 qing4\r\n\xE6\xB3\xA8 @\xE3\x84\x93\xE3\x84\xA8" "4\r"},
            {"bad", "a\nb zi6\n"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vocalbrook;
    const auto input = fuzz::text(data, size);
    const auto lexicon = MandarinCustomLexicon::parse(input);
    if (!lexicon) {
        if (!lexicon.error().message.starts_with("MandarinCustomLexicon: ")) fuzz::fail("an error without its prefix");
        return 0;
    }
    const auto chars = cjk::graphemes(input);
    for (std::size_t i = 0; i <= chars.size() && i < 64; ++i)
        if (const auto hit = lexicon->longestMatch(chars, i); hit && (hit->first == 0 || hit->second.empty()))
            fuzz::fail("an empty match");
    return 0;
}
