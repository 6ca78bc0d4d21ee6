// Text with inline SSML, as a caller hands it to synthesis: any bytes, valid UTF-8 or not. The
// processor must never crash, must leave text without markup alone, and its elements must lie
// inside the text without overlapping. The English number normaliser then reads the result.
#include "FuzzSupport.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/English/EnglishTextNormalizer.h"
#include "Vocalbrook/TTS/SSML/SSMLProcessor.h"

#include <algorithm>

fuzz::Seeds fuzz::seeds()
{
    return {
        {"phoneme", "I say <phoneme alphabet=\"ipa\" ph=\"t ə m ɑ\">tomato</phoneme>."},
        {"sub", "<speak><sub alias=\"World Wide Web\">WWW</sub> pages</speak>"},
        {"say-as", "<SAY-AS INTERPRET-AS='date' format=\"dmy\">25/12/2023</SAY-AS> at 10:30 pm"},
        {"nested", "<say-as interpret-as=\"characters\"><sub alias=\"b\">a</sub></say-as>"},
        {"unclosed", "<phoneme ph=\"x\">word <sub alias='y'/>"},
        {"mixed-quotes", "<sub alias=\"it's'>x</sub> 3.5 and the 1990s"},
        {"invalid-utf8", "\xFF<sub alias=\"\xC3\">b</sub>\xFE<"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = fuzz::text(data, size);
    const auto result = vocalbrook::SSMLProcessor::process(input);
    if (input.find('<') == std::string_view::npos) {
        if (result.text != input) fuzz::fail("text without markup changed");
        if (!result.phoneticOverrides.empty()) fuzz::fail("overrides from text without markup");
    }
    if (!std::ranges::is_sorted(result.phoneticOverrides, {}, &vocalbrook::TtsPhoneticOverride::wordIndex)) {
        fuzz::fail("overrides out of word order");
    }
    if (!result.phoneticOverrides.empty()) {
        const int words = vocalbrook::SSMLProcessor::wordsBefore(result.text);
        if (result.phoneticOverrides.front().wordIndex < 0 || result.phoneticOverrides.back().wordIndex > words + 1) {
            fuzz::fail("an override points past the words of the text");
        }
    }

    auto tags = vocalbrook::SSMLTagParser::parse(input);
    std::ranges::reverse(tags);
    std::size_t cursor = 0;
    for (const auto& tag : tags) {
        if (tag.begin < cursor || tag.end <= tag.begin || tag.end > input.size()) fuzz::fail("element spans overlap or leave the text");
        if (input[tag.begin] != '<' || input[tag.end - 1] != '>') fuzz::fail("an element span does not cover its tags");
        cursor = tag.end;
    }

    (void)vocalbrook::EnglishTextNormalizer::normalize(result.text);
    return 0;
}
