#include "MandarinJiebaHmm.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace {

std::uint32_t u32At(std::string_view d, std::size_t at)
{
    return std::uint32_t(static_cast<std::uint8_t>(d[at])) | std::uint32_t(static_cast<std::uint8_t>(d[at + 1])) << 8 |
           std::uint32_t(static_cast<std::uint8_t>(d[at + 2])) << 16 |
           std::uint32_t(static_cast<std::uint8_t>(d[at + 3])) << 24;
}

double floatAt(std::string_view d, std::size_t at) { return std::bit_cast<float>(u32At(d, at)); }

void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void putFloat(std::string& out, double v) { putU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v))); }

std::string upperHex(std::uint32_t v)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return out;
}

constexpr int B = 0, M = 1, E = 2, S = 3;
// Allowed predecessors of each state; the order decides ties.
constexpr std::array<std::array<int, 2>, 4> predecessors{{{E, S}, {M, B}, {B, M}, {S, E}}};

}  // namespace

std::optional<JiebaHmmState> jiebaHmmState(int rawValue)
{
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(rawValue);
}

std::string MandarinJiebaHmmTables::LoadError::userMessage() const
{
    if (kind == Kind::truncated) return "Jieba HMM table " + text + " is truncated";
    return "Jieba HMM table " + text + " has size " + std::to_string(actual) + " bytes, expected " + std::to_string(expected);
}

std::expected<MandarinJiebaHmmTables, MandarinJiebaHmmTables::LoadError>
MandarinJiebaHmmTables::parse(std::string_view startData, std::string_view transData, std::string_view emitData)
{
    using Kind = LoadError::Kind;
    MandarinJiebaHmmTables tables;
    if (startData.size() != 16)
        return std::unexpected(LoadError{Kind::wrongSize, "start", 16, static_cast<long>(startData.size())});
    for (std::size_t s = 0; s < 4; ++s) tables.start[s] = floatAt(startData, 4 * s);
    if (transData.size() != 64)
        return std::unexpected(LoadError{Kind::wrongSize, "trans", 64, static_cast<long>(transData.size())});
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) tables.trans[from][to] = floatAt(transData, (from * 4 + to) * 4);
    if (emitData.size() % 20 != 0) return std::unexpected(LoadError{Kind::truncated, "emit (size not a multiple of 20)"});
    tables.emit.reserve(emitData.size() / 20);
    for (std::size_t at = 0; at < emitData.size(); at += 20) {
        const std::uint32_t codePoint = u32At(emitData, at);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return std::unexpected(LoadError{Kind::truncated, "emit codepoint U+" + upperHex(codePoint)});
        tables.emit.insert_or_assign(cjk::utf8Of(codePoint),
                                     std::array<double, 4>{floatAt(emitData, at + 4), floatAt(emitData, at + 8),
                                                           floatAt(emitData, at + 12), floatAt(emitData, at + 16)});
    }
    return tables;
}

std::expected<MandarinJiebaHmmTables, std::variant<MandarinJiebaHmmTables::LoadError, cjk::FileReadError>>
MandarinJiebaHmmTables::load(const std::filesystem::path& directory)
{
    using Error = std::variant<LoadError, cjk::FileReadError>;
    cjk::FileReadError readError;
    const auto start = cjk::readWholeFile(directory / "jieba_hmm_start.bin", readError);
    if (!start) return std::unexpected(Error(readError));
    const auto trans = cjk::readWholeFile(directory / "jieba_hmm_trans.bin", readError);
    if (!trans) return std::unexpected(Error(readError));
    const auto emitData = cjk::readWholeFile(directory / "jieba_hmm_emit.bin", readError);
    if (!emitData) return std::unexpected(Error(readError));
    auto tables = parse(*start, *trans, *emitData);
    if (!tables) return std::unexpected(Error(tables.error()));
    return std::move(*tables);
}

MandarinJiebaHmmTables::Blobs MandarinJiebaHmmTables::encoded() const
{
    Blobs blobs;
    for (const double v : start) putFloat(blobs.start, v);
    for (const auto& row : trans)
        for (const double v : row) putFloat(blobs.trans, v);
    std::vector<std::pair<std::uint32_t, const std::array<double, 4>*>> records;
    records.reserve(emit.size());
    for (const auto& [character, row] : emit) records.emplace_back(cjk::firstScalar(character), &row);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [codePoint, row] : records) {
        putU32(blobs.emit, codePoint);
        for (const double v : *row) putFloat(blobs.emit, v);
    }
    return blobs;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const
{
    const auto chars = cjk::graphemes(text);
    const std::size_t n = chars.size();
    if (n == 0) return {};
    if (n == 1) return {std::string(text)};
    constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
    constexpr std::array<double, 4> unknownRow{MandarinJiebaHmmTables::unknownCharLogProb,
                                               MandarinJiebaHmmTables::unknownCharLogProb,
                                               MandarinJiebaHmmTables::unknownCharLogProb,
                                               MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](std::size_t t) -> const std::array<double, 4>& {
        const auto it = tables.emit.find(chars[t]);
        return it == tables.emit.end() ? unknownRow : it->second;
    };
    std::vector<std::array<double, 4>> v(n, {negativeInfinity, negativeInfinity, negativeInfinity, negativeInfinity});
    std::vector<std::array<int, 4>> back(n, {0, 0, 0, 0});
    for (const int s : {B, S}) v[0][static_cast<std::size_t>(s)] = tables.start[static_cast<std::size_t>(s)] + emission(0)[static_cast<std::size_t>(s)];
    back[0] = {0, 1, 2, 3};
    for (std::size_t t = 1; t < n; ++t) {
        const auto& e = emission(t);
        for (std::size_t s = 0; s < 4; ++s) {
            int best = predecessors[s][0];
            double bestScore = negativeInfinity;
            for (const int p : predecessors[s]) {
                const double score = e[s] + (v[t - 1][static_cast<std::size_t>(p)] + tables.trans[static_cast<std::size_t>(p)][s]);
                if (score > bestScore) {
                    best = p;
                    bestScore = score;
                }
            }
            v[t][s] = bestScore;
            back[t][s] = best;
        }
    }
    std::vector<int> states(n);
    states[n - 1] = v[n - 1][E] >= v[n - 1][S] ? E : S;
    for (std::size_t t = n - 1; t >= 1; --t) states[t - 1] = back[t][static_cast<std::size_t>(states[t])];

    std::vector<std::string> words;
    std::size_t wordStart = 0;
    for (std::size_t t = 0; t < n; ++t) {
        if (states[t] == E || states[t] == S) {
            std::string word;
            for (std::size_t k = states[t] == S ? t : wordStart; k <= t; ++k) word += chars[k];
            words.push_back(std::move(word));
            wordStart = t + 1;
        }
    }
    return words;
}

}  // namespace vocalbrook
