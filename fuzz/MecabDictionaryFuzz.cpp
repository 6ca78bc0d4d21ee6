// MeCab's compiled dictionary files as a damaged or hostile asset download hands them over: one
// of the four files comes from the input, the others are small sound ones; a dictionary that
// loads must tokenize without reading outside its mappings.
#include "FuzzSupport.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseTokenizer.h"

#include <array>

namespace {

void putU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// One key "a" (value: token 0, one token), one token, one feature "x,ア,ア".
std::string soundLexicon()
{
    std::string bytes(72, '\0');
    putU32(bytes, 4, 102);
    putU32(bytes, 12, 1);
    putU32(bytes, 16, 1);
    putU32(bytes, 20, 1);
    putU32(bytes, 24, 8 * 100);
    putU32(bytes, 28, 16);
    const std::string feature = "x,\xE3\x82\xA2,\xE3\x82\xA2";
    putU32(bytes, 32, static_cast<std::uint32_t>(feature.size() + 1));
    std::string units(8 * 100, '\0');
    putU32(units, 0, 1);  // base of the root
    const std::uint32_t p = 1 + 'a' + 1;  // the unit reached by "a"
    putU32(units, 8 * p, 50);
    putU32(units, 8 * p + 4, 1);
    putU32(units, 8 * 50, static_cast<std::uint32_t>(-2));  // a key: value −base − 1 = 1, token 0, one token
    putU32(units, 8 * 50 + 4, 50);
    std::string token(16, '\0');
    return bytes + units + token + feature + std::string(1, '\0');
}

std::string soundCharTable()
{
    std::string bytes(4 + 32 + 4 * 65'535, '\0');
    putU32(bytes, 0, 1);
    bytes.replace(4, 7, "DEFAULT");
    return bytes;
}

std::string soundMatrix() { return std::string("\x01\0\x01\0\0\0", 6); }

}  // namespace

fuzz::Seeds fuzz::seeds()
{
    return {{"lexicon", std::string(1, '\0') + soundLexicon()}, {"unknown", std::string(1, '\1') + soundLexicon()},
            {"chars", std::string(1, '\2') + soundCharTable()}, {"matrix", std::string(1, '\3') + soundMatrix()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const auto input = fuzz::text(data + 1, size - 1);
    static const std::array<std::string, 4> names{"sys.dic", "unk.dic", "char.bin", "matrix.bin"};
    // One folder per fuzzed file, its three companions written once: the character table alone
    // is 256 KB, and writing it on every run slowed the fuzzer tenfold.
    static const std::array<std::filesystem::path, 4> folders = [] {
        const std::array<std::string, 4> sound{soundLexicon(), soundLexicon(), soundCharTable(), soundMatrix()};
        std::array<std::filesystem::path, 4> made;
        for (std::size_t k = 0; k < 4; ++k) {
            made[k] = fuzz::scratchFolder() / ("set" + std::to_string(k));
            std::filesystem::create_directories(made[k]);
            for (std::size_t f = 0; f < 4; ++f)
                if (f != k) fuzz::writeScratch("set" + std::to_string(k) + "/" + names[f], sound[f]);
        }
        return made;
    }();
    const std::size_t which = data[0] % 4;
    fuzz::writeScratch("set" + std::to_string(which) + "/" + names[which], input);
    const auto dictionary = vocalbrook::JapaneseMecabDictionary::load(folders[which]);
    if (!dictionary) {
        if (which == 0 && input == soundLexicon()) fuzz::fail("the sound dictionary does not load");
        return 0;
    }
    const vocalbrook::JapaneseTokenizer tokenizer(*dictionary);
    for (const auto& word : tokenizer.tokenize("aaあ a\xE3\x82\xA2\xF0\x9F\x98\x80")) (void)word;
    (void)tokenizer.tokenize(input.substr(0, 256));
    return 0;
}
