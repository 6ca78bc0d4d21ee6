// The Japanese and Mandarin front ends, run by hand:
//   our MeCab tokenizer on about 1 MB of Japanese made from dictionary surfaces, beside the mecab
//   command on the same dictionary and text (one run each; target: at most 2.0× its time);
//   anonymous memory after loading Debian's IPADIC (target: under 8 MiB beyond the mapping);
//   characters per second of each front end.
// Usage: bench_g2p_cjk [--megabytes N]   (needs mecab and mecab-ipadic-utf8)
#include "BenchLines.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseG2P.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinG2P.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long anonymousKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:")) return std::strtol(line.c_str() + 8, nullptr, 10);
    return -1;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_g2p_cjk: %s\n", what.c_str());
    std::exit(1);
}

// Dictionary words found in random kana and kanji, strung into lines of about 1.5 KB.
std::vector<std::string> japaneseLines(const vocalbrook::JapaneseTokenizer& tokenizer, std::size_t bytes)
{
    std::mt19937 random(64);
    std::set<std::string> vocabulary;
    for (int round = 0; round < 400; ++round) {
        std::string probe;
        for (int k = 0; k < 200; ++k) {
            const int pick = static_cast<int>(random() % 3);
            const char32_t c = pick == 0 ? 0x3041 + random() % 83 : pick == 1 ? 0x30A1 + random() % 86 : 0x4E00 + random() % 3000;
            vocalbrook::cjk::appendUtf8(probe, c);
        }
        for (const auto& word : tokenizer.tokenize(probe))
            if (!word.isUnknown) vocabulary.insert(word.surface);
    }
    const std::vector<std::string> words(vocabulary.begin(), vocabulary.end());
    std::vector<std::string> lines;
    std::size_t total = 0;
    while (total < bytes) {
        std::string line;
        while (line.size() < 1500) {
            line += words[random() % words.size()];
            if (random() % 12 == 0) line += "。";
        }
        total += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

double mecabSeconds(const fs::path& input)
{
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execlp("mecab", "mecab", "-d", ipadic.c_str(), "-o", "/dev/null", input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("mecab failed");
    return seconds(start);
}

std::size_t characters(const std::vector<std::string>& lines)
{
    std::size_t n = 0;
    for (const auto& line : lines) n += vocalbrook::cjk::scalars(line).size();
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    // Unihan's few readings without a spelling (yo, hm) would warn on every sentence.
    vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::error);
    double megabytes = 1.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--megabytes") megabytes = std::atof(argv[i + 1]);

    const long before = anonymousKiB();
    auto dictionary = vocalbrook::JapaneseMecabDictionary::load(ipadic);
    if (!dictionary) fail(vocalbrook::userMessage(dictionary.error()));
    const long after = anonymousKiB();
    std::printf("IPADIC loaded: anonymous memory +%.2f MiB (target: under 8 MiB)\n", (after - before) / 1024.0);
    const benchlines::Printer bench("g2p_cjk");
    bench.figure("IPADIC_anonymous_memory", (after - before) / 1024.0, "MiB", benchlines::below(8));

    const vocalbrook::JapaneseTokenizer tokenizer(*dictionary);
    const auto lines = japaneseLines(tokenizer, static_cast<std::size_t>(megabytes * 1024 * 1024));
    const fs::path folder = fs::temp_directory_path() / ("bench_g2p_cjk." + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "text.txt");
        for (const auto& line : lines) out << line << '\n';
    }
    const auto ourStart = Clock::now();
    std::size_t words = 0;
    for (const auto& line : lines) words += tokenizer.tokenize(line).size();
    const double ours = seconds(ourStart);
    const double theirs = mecabSeconds(folder / "text.txt");
    std::printf("tokenizer on %.2f MB (%zu words): %.3f s; mecab %.3f s; ratio %.2f (target: at most 2.0)\n",
                static_cast<double>(fs::file_size(folder / "text.txt")) / 1e6, words, ours, theirs, ours / theirs);
    bench.ratio("tokenizer", ours / theirs, "mecab", benchlines::atMost(2.0));

    // The Japanese front end over the same dictionary, with an empty word list.
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) fs::create_symlink(ipadic / name, folder / name);
    std::ofstream(folder / "ja_words.txt").close();
    const auto japanese = vocalbrook::JapaneseG2P::load(folder);
    if (!japanese) fail(vocalbrook::userMessage(japanese.error()));
    const std::vector<std::string> sample(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(lines.size(), 200)));
    auto start = Clock::now();
    for (const auto& line : sample) (void)(*japanese)->phonemize(line);
    std::printf("Japanese front end: %.0f characters per second\n", static_cast<double>(characters(sample)) / seconds(start));

    // The Mandarin front end with single readings from Unihan's kMandarin field.
    std::unordered_map<std::uint32_t, std::vector<std::string>> singles;
    {
        FILE* pipe = popen("bzcat /usr/share/unicode/Unihan_Readings.txt.bz2", "r");
        if (pipe == nullptr) fail("bzcat failed");
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            std::istringstream fields(buffer);
            std::string code, field;
            fields >> code >> field;
            if (field != "kMandarin" || code.size() < 3) continue;
            auto& readings = singles[static_cast<std::uint32_t>(std::stoul(code.substr(2), nullptr, 16))];
            for (std::string r; fields >> r;) readings.push_back(r);
        }
        pclose(pipe);
    }
    std::vector<std::uint32_t> codes;
    for (const auto& [code, _] : singles)
        if (code >= 0x4E00 && code <= 0x9FFF) codes.push_back(code);
    std::mt19937 random(112);
    std::vector<std::string> mandarin;
    for (int i = 0; i < 200; ++i) {
        std::string line;
        for (int k = 0; k < 200; ++k) vocalbrook::cjk::appendUtf8(line, k % 17 == 16 ? U'，' : codes[random() % codes.size()]);
        mandarin.push_back(std::move(line));
    }
    const vocalbrook::MandarinG2P g2p(vocalbrook::MandarinPinyinDict({}, std::move(singles)), vocalbrook::MandarinCustomLexicon::empty());
    start = Clock::now();
    for (const auto& line : mandarin) (void)g2p.phonemize(line);
    std::printf("Mandarin front end: %.0f characters per second\n", static_cast<double>(characters(mandarin)) / seconds(start));
    fs::remove_all(folder);
    return 0;
}
