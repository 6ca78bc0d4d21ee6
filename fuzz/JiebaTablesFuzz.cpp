// The jieba word model's three files (start, transitions, emissions, cut from one input), and the
// decoder on the input's text with whatever tables parse.
#include "FuzzSupport.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinJiebaHmm.h"

fuzz::Seeds fuzz::seeds()
{
    std::string start(16, '\0');
    std::string trans(64, '\0');
    std::string emit = std::string("\x2D\x4E\0\0", 4) + std::string(16, '\0');
    return {{"tables", start + trans + emit}, {"text", std::string(80, '\0') + "\xE4\xB8\xAD\xE6\x96\x87\xE5\x88\x86\xE8\xAF\x8D"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vocalbrook;
    const auto input = fuzz::text(data, size);
    if (input.size() < 80) return 0;
    const auto tables = MandarinJiebaHmmTables::parse(input.substr(0, 16), input.substr(16, 64), input.substr(80));
    if (!tables) return 0;
    const auto blobs = tables->encoded();
    const auto again = MandarinJiebaHmmTables::parse(blobs.start, blobs.trans, blobs.emit);
    if (!again || again->emit.size() != tables->emit.size()) fuzz::fail("written tables do not read back");
    const MandarinJiebaHmm hmm{*tables};
    const auto text = input.substr(80, 200);
    std::string joined;
    for (const auto& word : hmm.segment(text)) joined += word;
    if (cjk::isValidUtf8(text) && joined != text) fuzz::fail("the words do not join back into the text");
    return 0;
}
