#include "JapaneseTokenizer.h"

#include "CjkText.h"

#include <algorithm>
#include <unordered_map>

namespace vocalbrook {

namespace {

struct Candidate {
    std::int64_t byteLength = 0;
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    bool isUnknown = false;
    std::int64_t featureOffset = 0;
};

struct Node {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t cost = 0;
    std::int64_t rightID = 0;
    std::int64_t featureOffset = -1;
    bool isUnknown = false;
    std::int64_t charType = 0;
    std::int64_t previous = -1;
};

struct Scratch {
    std::vector<Node> nodes;
    std::vector<std::vector<std::size_t>> endingAt;
    std::vector<Candidate> candidates;
};

bool inCategory(const JapaneseMecabDictionary::CharInfo& info, std::uint32_t category)
{
    return category < 18 && (info.categoryMask >> category & 1) != 0;
}

}  // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const
{
    std::vector<Word> words;
    if (text.empty()) return words;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto chars = cjk::scalars(text);
    const auto& dict = *m_dictionary;

    // Category runs are worked out once per text, so long unknown runs stay linear: runLength[i]
    // is how many scalars from i on are of the default category of scalar i.
    std::vector<JapaneseMecabDictionary::CharInfo> infos;
    infos.reserve(chars.size());
    for (const auto& c : chars) infos.push_back(dict.charInfo(c.value));

    // The lattice reuses this thread's buffers: a text of a few hundred characters makes tens of
    // thousands of nodes, and fresh buffers each call cost more in page faults than the search.
    thread_local Scratch scratch;
    // A very long text leaves no lasting footprint: past 16 MiB of nodes the buffers go.
    struct Trim {
        Scratch& s;
        ~Trim()
        {
            if (s.nodes.capacity() * sizeof(Node) > (16u << 20)) {
                s.nodes = {};
                s.endingAt = {};
            }
        }
    } trim{scratch};
    auto& nodes = scratch.nodes;
    nodes.assign(1, Node{});
    // Node indices by the byte offset they end at, in order of insertion.
    auto& endingAt = scratch.endingAt;
    if (endingAt.size() < text.size() + 1) endingAt.resize(text.size() + 1);
    for (std::size_t k = 0; k <= text.size(); ++k) endingAt[k].clear();
    endingAt[0].push_back(0);
    // The unknown lexicon's entries per category, looked up once per text.
    std::unordered_map<std::uint32_t, std::vector<JapaneseMecabDictionary::Entry>> unknownByCategory;
    auto& candidates = scratch.candidates;
    // Byte length of the run of scalars of category `category` starting at i, memoised per category.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> runBytes;
    const auto runFrom = [&](std::size_t i, std::uint32_t category) -> std::size_t {
        auto [it, inserted] = runBytes.try_emplace(category);
        auto& run = it->second;
        if (inserted) {
            run.assign(chars.size() + 1, 0);
            for (std::size_t k = chars.size(); k-- > 0;)
                run[k] = inCategory(infos[k], category) ? chars[k].length + run[k + 1] : 0;
        }
        return run[i];
    };

    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::size_t pos = chars[i].offset;
        const std::vector<std::size_t>& predecessors = endingAt[pos];
        if (predecessors.empty()) continue;
        const std::size_t next = pos + chars[i].length;
        if (cjk::isWhiteSpace(chars[i].value)) {
            auto& list = endingAt[next];
            list.insert(list.end(), predecessors.begin(), predecessors.end());
            continue;
        }

        candidates.clear();
        for (const auto& e : dict.system().entries(bytes, pos)) {
            // An empty key (a crafted file's root) would make a node that ends where it starts.
            if (e.byteLength > 0) candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, false, e.featureOffset});
        }

        const auto& info = infos[i];
        const std::uint32_t category = info.defaultCategory;
        if (candidates.empty() || info.invoke) {
            std::vector<std::size_t> lengths;
            const auto add = [&](std::size_t length) {
                if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) lengths.push_back(length);
            };
            if (info.group) {
                if (const std::size_t run = runFrom(i, category); run > 0) add(run);
            }
            if (info.length > 0) {
                std::size_t total = 0;
                for (std::size_t k = i; k < chars.size() && k < i + info.length && inCategory(infos[k], category); ++k) {
                    total += chars[k].length;
                    add(total);
                }
            }
            if (lengths.empty()) add(chars[i].length);
            auto [cached, isNew] = unknownByCategory.try_emplace(category);
            if (isNew) {
                const auto& names = dict.categoryNames();
                cached->second = dict.unknown().entries(category < names.size() ? names[category] : std::string("DEFAULT"));
            }
            const auto& unknownEntries = cached->second;
            for (const std::size_t length : lengths)
                for (const auto& e : unknownEntries)
                    candidates.push_back({static_cast<std::int64_t>(length), e.leftID, e.rightID, e.cost, true,
                                          e.featureOffset});
        }

        for (const auto& c : candidates) {
            std::size_t best = predecessors.front();
            std::int64_t bestCost = 0;
            bool first = true;
            for (const std::size_t p : predecessors) {
                const std::int64_t cost = nodes[p].cost + c.cost + dict.connectionCost(nodes[p].rightID, c.leftID);
                if (first || cost < bestCost) {
                    best = p;
                    bestCost = cost;
                    first = false;
                }
            }
            const std::size_t end = pos + static_cast<std::size_t>(c.byteLength);
            nodes.push_back({pos, end, bestCost, c.rightID, c.featureOffset, c.isUnknown, category,
                             static_cast<std::int64_t>(best)});
            endingAt[end].push_back(nodes.size() - 1);
        }
    }

    std::int64_t chosen = -1;
    std::int64_t bestScore = 0;
    for (const std::size_t index : endingAt[text.size()]) {
        if (index == 0) continue;
        std::int64_t score = nodes[index].cost;
        if (nodes[index].rightID < dict.leftSize() && dict.rightSize() > 0)
            score += dict.connectionCost(nodes[index].rightID, 0);
        if (chosen < 0 || score < bestScore) {
            chosen = static_cast<std::int64_t>(index);
            bestScore = score;
        }
    }
    if (chosen < 0) return words;

    std::vector<std::size_t> path;
    for (std::int64_t at = chosen; at >= 1; at = nodes[static_cast<std::size_t>(at)].previous)
        path.push_back(static_cast<std::size_t>(at));
    std::reverse(path.begin(), path.end());
    for (const std::size_t index : path) {
        const Node& node = nodes[index];
        Word word;
        word.surface = cjk::sanitizedUtf8(text.substr(node.start, node.end - node.start));
        if (!node.isUnknown) {
            auto feature = dict.system().feature(node.featureOffset);
            word.pron = std::move(feature.pron);
            word.kana = std::move(feature.kana);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace vocalbrook
