// Independent references: python3-jieba's own word model and Viterbi decoder, and Unihan's
// Mandarin readings (Debian's unicode-data).
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinJiebaHmm.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vocalbrook {
namespace {

// Converts jieba's HMM to our three files (single precision; a state without an emission gets
// our unknown value), then segments random runs of characters it knows with jieba's own
// viterbi() over the same converted values, and writes "run<TAB>words joined by spaces".
constexpr const char* jiebaScript = R"PY(
import random, struct, sys
import jieba.finalseg as fs
out = sys.argv[1]
def f32(x):
    return struct.unpack('<f', struct.pack('<f', max(x, -3.4e38)))[0] if x > -1e39 else float('-inf')
states = 'BMES'
start = {s: f32(fs.start_P[s]) for s in states}
trans = {a: {b: f32(fs.trans_P[a].get(b, float('-inf'))) for b in states} for a in states}
# Characters with an emission under every state: a missing one (our −3.14e38) swamps every later
# score, and the two decoders break the resulting ties differently by design.
chars = sorted(set.intersection(*[set(fs.emit_P[s]) for s in states]))
chars = [c for c in chars if 0x4E00 <= ord(c) <= 0x9FFF]
unknown = -3.14e38
emit = {s: {c: f32(fs.emit_P[s].get(c, unknown)) for c in chars} for s in states}
with open(out + '/jieba_hmm_start.bin', 'wb') as f:
    f.write(b''.join(struct.pack('<f', start[s]) for s in states))
with open(out + '/jieba_hmm_trans.bin', 'wb') as f:
    f.write(b''.join(struct.pack('<f', trans[a][b]) for a in states for b in states))
with open(out + '/jieba_hmm_emit.bin', 'wb') as f:
    for c in chars:
        f.write(struct.pack('<I', ord(c)) + b''.join(struct.pack('<f', emit[s][c]) for s in states))
rng = random.Random(79)
with open(out + '/runs.txt', 'w', encoding='utf-8') as f:
    for _ in range(400):
        run = ''.join(rng.choice(chars) for _ in range(rng.randint(2, 14)))
        prob, path = fs.viterbi(run, states, start, trans, emit)
        words, begin = [], 0
        for i, tag in enumerate(path):
            if tag == 'E':
                words.append(run[begin:i + 1]); begin = i + 1
            elif tag == 'S':
                words.append(run[i]); begin = i + 1
        f.write(run + '\t' + ' '.join(words) + '\n')
)PY";

TEST(MandarinJiebaReference, SegmentsRandomRunsAsJiebasViterbiDoes)
{
    testing::TemporaryFolder folder;
    const auto made = testing::runCommand({testing::python3, "-c", jiebaScript, folder.path().string()});
    ASSERT_EQ(made.exitCode, 0) << "python3-jieba is needed: " << made.output;
    const auto tables = MandarinJiebaHmmTables::load(folder.path());
    ASSERT_TRUE(tables);
    const MandarinJiebaHmm hmm{*tables};
    std::ifstream runs(folder / "runs.txt");
    int compared = 0;
    std::vector<std::string> disagreements;
    for (std::string line; std::getline(runs, line);) {
        const auto tab = line.find('\t');
        std::string ours;
        for (const auto& word : hmm.segment(line.substr(0, tab))) ours += (ours.empty() ? "" : " ") + word;
        if (ours != line.substr(tab + 1)) disagreements.push_back(line + " | ours: " + ours);
        ++compared;
    }
    EXPECT_EQ(compared, 400);
    for (const auto& d : disagreements) ADD_FAILURE() << d;
}

TEST(MandarinUnihanReference, EveryUnihanReadingHasABopomofoSpelling)
{
    const auto result = testing::runCommand({"bzcat", "/usr/share/unicode/Unihan_Readings.txt.bz2"});
    ASSERT_EQ(result.exitCode, 0) << "Debian's unicode-data is needed";
    std::set<std::string> readings;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string codePoint, field;
        fields >> codePoint >> field;
        if (field != "kMandarin") continue;
        for (std::string reading; fields >> reading;) readings.insert(reading);
    }
    ASSERT_GT(readings.size(), 1000u);
    std::set<std::string> unspelled;
    for (const auto& reading : readings) {
        const auto s = MandarinPinyinNormalizer::normalize(reading);
        if (!MandarinBopomofoMap::encode(s.base, s.tone, false)) unspelled.insert(reading);
    }
    // Only three rare readings lie outside the spelling tables: the interjections hm and yo, and
    // wong (written weng in standard pinyin).
    EXPECT_EQ(unspelled, (std::set<std::string>{"hm", "wòng", "yō"}));
}

// Our spelling in plain zhuyin: the Han stand-ins of compound finals spelt out (the apical vowels
// are not written, and ㄝ stands for the final ie), the tone digit as its mark.
std::string plainZhuyin(const std::string& encoded)
{
    static const std::map<std::string, std::string> standIns{
        {"十", ""}, {"ㄭ", ""}, {"ㄝ", "ㄧㄝ"}, {"月", "ㄩㄝ"}, {"压", "ㄧㄚ"}, {"言", "ㄧㄢ"}, {"阳", "ㄧㄤ"}, {"要", "ㄧㄠ"},
        {"阴", "ㄧㄣ"}, {"应", "ㄧㄥ"}, {"用", "ㄩㄥ"}, {"又", "ㄧㄡ"}, {"中", "ㄨㄥ"}, {"穵", "ㄨㄚ"}, {"外", "ㄨㄞ"},
        {"万", "ㄨㄢ"}, {"王", "ㄨㄤ"}, {"为", "ㄨㄟ"}, {"文", "ㄨㄣ"}, {"瓮", "ㄨㄥ"}, {"我", "ㄨㄛ"}, {"元", "ㄩㄢ"},
        {"云", "ㄩㄣ"},
    };
    static const std::map<char, std::string> marks{{'1', ""}, {'2', "ˊ"}, {'3', "ˇ"}, {'4', "ˋ"}, {'5', "˙"}};
    std::string out;
    for (const auto& c : cjk::graphemes(encoded)) {
        if (const auto it = standIns.find(c); it != standIns.end()) out += it->second;
        else if (c.size() == 1 && marks.contains(c[0])) out += marks.at(c[0]);
        else out += c;
    }
    return out;
}

TEST(MandarinUnihanReference, SpellsUnihanReadingsAsNpmPinyinZhuyinDoes)
{
    const auto unihan = testing::runCommand({"bzcat", "/usr/share/unicode/Unihan_Readings.txt.bz2"});
    ASSERT_EQ(unihan.exitCode, 0) << "Debian's unicode-data is needed";
    std::set<std::string> readings;
    std::istringstream lines(unihan.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string codePoint, field;
        fields >> codePoint >> field;
        if (field != "kMandarin" && field != "kHanyuPinyin") continue;
        for (std::string value; fields >> value;) {
            // kHanyuPinyin: "10019.020:tiàn,tiǎn": the readings after the colon.
            const auto colon = value.find(':');
            std::istringstream readingList(colon == std::string::npos ? value : value.substr(colon + 1));
            for (std::string reading; std::getline(readingList, reading, ',');) readings.insert(reading);
        }
    }
    testing::TemporaryFolder folder;
    {
        std::ofstream out(folder / "readings.txt");
        for (const auto& r : readings) out << r << '\n';
    }
    const std::string script = std::string("const {pinyinToZhuyin} = require('") + VOCALBROOK_PINYIN_ZHUYIN_DIR + "');"
        "const fs = require('fs');"
        "const out = fs.readFileSync(process.argv[1], 'utf8').split('\\n').filter(l => l).map(l => pinyinToZhuyin(l));"
        "fs.writeFileSync(process.argv[2], out.join('\\n') + '\\n');";
    const auto converted = testing::runCommand({"node", "-e", script, (folder / "readings.txt").string(), (folder / "zhuyin.txt").string()});
    ASSERT_EQ(converted.exitCode, 0) << "npm's pinyin-zhuyin is needed (npm ci)";
    std::ifstream theirs(folder / "zhuyin.txt");
    std::size_t compared = 0;
    for (const auto& reading : readings) {
        std::string zhuyin;
        std::getline(theirs, zhuyin);
        // Only where both spell one: the library leaves what it cannot spell (ń, ḿ) in Latin letters.
        const auto scalars = cjk::scalars(zhuyin);
        const bool theySpell = !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), [](const cjk::Scalar& c) {
            return (c.value >= 0x3100 && c.value <= 0x312F) || c.value == 0x02CA || c.value == 0x02C7 || c.value == 0x02CB ||
                   c.value == 0x02D9;
        });
        const auto s = MandarinPinyinNormalizer::normalize(reading);
        const auto ours = MandarinBopomofoMap::encode(s.base, s.tone, false);
        if (!theySpell || !ours) continue;
        ++compared;
        EXPECT_EQ(plainZhuyin(*ours), zhuyin) << reading;
    }
    EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace vocalbrook
