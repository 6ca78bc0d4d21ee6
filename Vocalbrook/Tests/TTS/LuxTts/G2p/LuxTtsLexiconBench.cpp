#include "LuxTtsLexiconBench.h"

#include <Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include <time.h>

namespace vocalbrook::testing {

namespace {

double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Word-like keys and IPA-like fields; one line in four carries every form, as the real lexicon's
// function words do.
std::string syntheticLexicon(std::size_t lines)
{
    static constexpr std::string_view syllables[] = {"ka", "ˈlo", "mɪ", "tʃə", "ˌɹuː", "zɛ", "ɡæ", "θɔː", "nʊ", "ʃeɪ"};
    std::string text;
    text.reserve(lines * 48);
    for (std::size_t k = 0; k < lines; ++k) {
        std::string word;
        std::string pron;
        for (std::size_t n = k, part = 0; part < 3 || n > 0; ++part, n /= 10) {
            word += static_cast<char>('a' + n % 10);
            word += static_cast<char>('m' + (n / 10) % 13);
            pron += syllables[n % 10];
        }
        text += word;
        text += '\t';
        text += pron;
        if (k % 4 == 0) {
            for (const std::string_view suffix : {"ɫ", "ə", "ɹ", "ʔ", "ˈ", "ɹ"}) {
                text += '\t';
                text += pron;
                text += suffix;
            }
        }
        text += '\n';
    }
    return text;
}

std::string rawDeflate(std::string_view text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

using PlainFields = std::unordered_map<std::string, std::vector<std::string>>;

// Returned rather than dropped, so that freeing it stays out of the timed part, as the front end's does.
PlainFields plainLoad(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::string text(compressed.size() * 8, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    for (std::size_t produced = 0;;) {
        if (produced == text.size()) text.resize(text.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(text.data() + produced);
        stream.avail_out = static_cast<uInt>(text.size() - produced);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced = stream.total_out;
        if (status != Z_OK) {
            text.resize(produced);
            break;
        }
    }
    inflateEnd(&stream);

    PlainFields fields;
    fields.reserve(140'000);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::vector<std::string> values;
        for (std::string_view field = line.substr(tab + 1);;) {
            const std::size_t next = field.find('\t');
            values.emplace_back(field.substr(0, next));
            if (next == std::string_view::npos) break;
            field.remove_prefix(next + 1);
        }
        fields.insert_or_assign(std::string(line.substr(0, tab)), std::move(values));
    }
    return fields;
}

}  // namespace

LuxTtsLexiconLoadFigures benchLuxTtsLexiconLoad(const std::filesystem::path& scratch, std::size_t lines, int runs)
{
    LuxTtsLexiconLoadFigures figures;
    const std::filesystem::path lexicon = scratch / LuxTtsG2p::lexiconFileName;
    const std::filesystem::path aux = scratch / LuxTtsG2p::auxFileName;
    const std::string compressed = rawDeflate(syntheticLexicon(lines));
    std::ofstream(lexicon, std::ios::binary) << compressed;
    std::ofstream(aux, std::ios::binary)
        << R"({"phrases": {"of course": {"mid": "əvkˈɔːɹs"}}, "homographs": {"read": {"past": "ɹˈɛd"}},)"
           R"( "flag_sets": {"verbf": ["to"], "pause": ["and"]}, "letters": {"a": "ˈeɪ"}})";
    figures.compressedBytes = compressed.size();

    for (int run = 0; run < runs; ++run) {
        double start = threadSeconds();
        const auto built = LuxTtsG2p::load(lexicon, aux);
        figures.loadSeconds.push_back(threadSeconds() - start);
        if (!built) return {};
        figures.words = built->entries().size();

        start = threadSeconds();
        const PlainFields plain = plainLoad(lexicon);
        figures.referenceSeconds.push_back(threadSeconds() - start);
        if (plain.size() != figures.words) return {};
    }
    figures.medianLoadSeconds = median(figures.loadSeconds);
    figures.medianReferenceSeconds = median(figures.referenceSeconds);
    figures.wordsPerSecond = figures.medianLoadSeconds > 0 ? static_cast<double>(figures.words) / figures.medianLoadSeconds : 0;
    figures.ratio = figures.medianReferenceSeconds > 0 ? figures.medianLoadSeconds / figures.medianReferenceSeconds : 0;
    return figures;
}

}  // namespace vocalbrook::testing
