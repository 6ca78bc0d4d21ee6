// Joining the token lists of neighbouring chunks.
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h>

#include <gtest/gtest.h>

using namespace vocalbrook;

namespace {

const std::string kMark = "\u2581";

// One vocabulary for every case: a piece's id is its position.
const std::vector<std::string> kPieces = {
    kMark + "A", kMark + "B", kMark + "C", kMark + "D", kMark + "E", kMark + "F", kMark + "G", kMark + "H",
    kMark + "X1", kMark + "X2", kMark + "Y", kMark + "Z", kMark + "The", kMark + "the", kMark + "meeting",
    kMark + "plan", kMark + "end.", kMark + "End", kMark + "wor", "ing", "rd", "xx", "yy", "zz", ",",
    kMark + "L1", kMark + "L2", kMark + "R1", kMark + "R2", kMark + "R3",
};

Vocabulary vocabulary()
{
    Vocabulary v;
    for (std::size_t i = 0; i < kPieces.size(); ++i) v[static_cast<int>(i)] = kPieces[i];
    return v;
}

int idOf(const std::string& bare)
{
    for (std::size_t i = 0; i < kPieces.size(); ++i) {
        if (kPieces[i] == bare || kPieces[i] == kMark + bare) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no piece " << bare;
    return -1;
}

// "A@100" is the piece ▁A (or A) at frame 100; a trailing "!" marks a confidence of 0.9 to tell sides apart.
std::vector<DecodedToken> tokens(std::initializer_list<std::string> items)
{
    std::vector<DecodedToken> out;
    for (const std::string& item : items) {
        std::string text = item;
        float confidence = 0.5F;
        if (text.back() == '!') {
            confidence = 0.9F;
            text.pop_back();
        }
        const auto at = text.find('@');
        out.push_back({idOf(text.substr(0, at)), std::stoll(text.substr(at + 1)), confidence, 1});
    }
    return out;
}

std::string render(const std::vector<DecodedToken>& list)
{
    std::string out;
    for (const DecodedToken& t : list) {
        std::string piece = kPieces[static_cast<std::size_t>(t.token)];
        if (piece.starts_with(kMark)) piece = piece.substr(kMark.size());
        out += (out.empty() ? "" : " ") + piece + "@" + std::to_string(t.timestamp) + (t.confidence > 0.8F ? "!" : "");
    }
    return out;
}

}  // namespace

TEST(ChunkMerge, MergeChunks)
{
    const ArrayAudioSampleSource source({});
    const ChunkProcessor processor(source, 0);
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary());
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary());
    struct Case {
        const char* name;
        std::vector<DecodedToken> left;
        std::vector<DecodedToken> right;
        bool withSafe;
        bool withVariants;
        std::string expected;
    };
    const Case cases[] = {
        {"agreeing run, matched tokens timed from the left", tokens({"A@100", "B@110", "C@120", "D@130"}),
         tokens({"C@121!", "D@131!", "E@140!", "F@150!"}), false, false, "A@100 B@110 C@120 D@130 E@140! F@150!"},
        {"only touching: concatenated", tokens({"A@140", "B@149"}), tokens({"A@150!", "B@151!"}), false, false,
         "A@140 B@149 A@150! B@151!"},
        {"empty left", {}, tokens({"A@1"}), false, false, "A@1"},
        {"empty right", tokens({"A@1"}), {}, false, false, "A@1"},
        {"one overlap token: midpoint cut", tokens({"A@100"}), tokens({"B@98!", "C@110!"}), false, false, "C@110!"},
        {"case variants match with the map", tokens({"A@100", "The@110"}), tokens({"the@108!", "C@130!"}), false,
         true, "A@100 The@110 C@130!"},
        // Without the map nothing agrees and the lists are cut at the middle of their overlap.
        {"case variants differ without the map", tokens({"A@100", "The@110"}), tokens({"the@108!", "C@130!"}),
         false, false, "A@100 C@130!"},
        {"same ids 13 frames apart do not match", tokens({"A@100", "B@120"}), tokens({"A@113!", "B@133!"}),
         false, false, "A@100 B@133!"},
        {"same ids 12 frames apart match", tokens({"A@100", "B@120"}), tokens({"A@112!", "B@132!"}), false,
         false, "A@100 B@120"},
        // 8 overlap tokens need a run of 4: the run E F G is not enough, the common subsequence decides.
        {"short run: longest common subsequence",
         tokens({"A@100", "B@102", "C@104", "D@106", "E@108", "F@110", "G@112", "H@114"}),
         tokens({"A@100!", "X1@101!", "X2@102!", "C@104!", "Y@106!", "E@108!", "F@110!", "G@112!", "Z@116!"}), false,
         false, "A@100 X1@101! X2@102! C@104 D@106 E@108 F@110 G@112 Z@116!"},
        {"between matches the longer side wins", tokens({"A@100", "L1@101", "L2@102", "B@105"}),
         tokens({"A@100!", "R1@101!", "R2@102!", "R3@103!", "B@105!"}), false, false,
         "A@100 R1@101! R2@102! R3@103! B@105"},
        {"between matches the left wins a tie", tokens({"A@100", "L1@101", "L2@102", "B@105"}),
         tokens({"A@100!", "R1@101!", "R2@102!", "B@105!"}), false, false, "A@100 L1@101 L2@102 B@105"},
        {"seam inside a word: the word whole from the right", tokens({"A@100", "B@102", "wor@104"}),
         tokens({"A@100!", "B@103!", "rd@105!", "C@107!"}), true, false, "A@100 B@103! rd@105! C@107!"},
        {"seam inside a word with no start on the right", tokens({"xx@100", "yy@102", "D@108"}),
         tokens({"xx@100!", "yy@102!", "zz@104!", "C@106!"}), true, false, "xx@100 yy@102 C@106!"},
        {"midpoint cut without splice-safe ids", tokens({"A@10", "wor@98", "ing@101"}), tokens({"B@99!", "C@200!"}),
         false, false, "A@10 wor@98 C@200!"},
        {"midpoint keeps a word whole", tokens({"A@10", "wor@98", "ing@101"}), tokens({"B@99!", "C@200!"}), true,
         false, "A@10 wor@98 ing@101 C@200!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = processor.mergeChunks(c.left, c.right, c.withSafe ? safe : std::nullopt,
                                                  c.withVariants ? variants : std::nullopt);
        EXPECT_EQ(render(merged), c.expected);
    }
}

TEST(ChunkMerge, CollapseSeamWordDuplicates)
{
    const ArrayAudioSampleSource source({});
    const ChunkProcessor processor(source, 0);
    struct Case {
        const char* name;
        std::vector<DecodedToken> tokens;
        std::string expected;
    };
    const Case cases[] = {
        {"capitalised repeat within 25 frames", tokens({"meeting@90", "The@100", "the@125", "plan@130"}),
         "meeting@90 the@125 plan@130"},
        {"26 frames apart", tokens({"meeting@90", "The@100", "the@126", "plan@130"}),
         "meeting@90 The@100 the@126 plan@130"},
        {"lower case first", tokens({"the@100", "The@101"}), "the@100"},
        {"sentence end before", tokens({"end.@100", "End@101"}), "end.@100 End@101"},
        {"exactly equal", tokens({"The@100", "The@101"}), "The@100 The@101"},
        {"one token", tokens({"The@100"}), "The@100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(processor.collapseSeamWordDuplicates(c.tokens, vocabulary())), c.expected);
    }
    const auto unchanged = tokens({"The@100", "the@101"});
    EXPECT_EQ(processor.collapseSeamWordDuplicates(unchanged, {}), unchanged);
}

TEST(ChunkMerge, SpliceSafeIds)
{
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    const Vocabulary v = {{1, kMark + "hello"}, {2, " x"}, {3, ","}, {4, "?!"}, {5, "ing"}, {6, ""}, {7, "a,"}};
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(v), (SpliceSafeIds{1, 2, 3, 4}));
}

TEST(ChunkMerge, CaseVariantCanonicalIds)
{
    struct Case {
        const char* name;
        Vocabulary vocabulary;
        std::optional<CaseVariantIds> expected;
    };
    const Case cases[] = {
        {"lower-case member", {{5, kMark + "The"}, {9, kMark + "the"}, {12, kMark + "THE"}, {1, "x"}},
         CaseVariantIds{{5, 9}, {9, 9}, {12, 9}}},
        {"single letters", {{5, "A"}, {7, "a"}}, CaseVariantIds{{5, 7}, {7, 7}}},
        {"no lower-case member: smallest id", {{5, "Ab"}, {3, "AB"}}, CaseVariantIds{{5, 3}, {3, 3}}},
        {"no group", {{5, "a"}, {6, "b"}}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(c.vocabulary), c.expected);
    }
}
