// Word pieces at the seam of two overlapping windows.
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/WindowSeam.h>

#include <gtest/gtest.h>

using namespace vocalbrook;
using Pieces = std::vector<std::string>;
using Frames = std::vector<std::int64_t>;

namespace {

const std::string kWordStart = "\u2581";

// Pieces are their own ids here: equal pieces, equal tokens.
std::vector<int> idsOf(const Pieces& pieces)
{
    std::vector<int> ids;
    for (const std::string& piece : pieces) ids.push_back(static_cast<int>(std::hash<std::string>{}(piece) % 100000));
    return ids;
}

WindowSeam::SeamDrop reconcile(const Pieces& previous, const Frames& previousFrames, const Pieces& current,
                               const Frames& currentFrames, const Pieces& suppressed = {}, const Frames& suppressedFrames = {})
{
    const auto k = WindowSeam::trailingWordStartIndex(previous);
    EXPECT_TRUE(k);
    return WindowSeam::reconcileFinalWindowSeam(idsOf(previous), previousFrames, *k, idsOf(current), currentFrames,
                                                current, previous, suppressed, suppressedFrames, 5, 10);
}

}  // namespace

TEST(WindowSeam, WordPieceFunctions)
{
    EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{kWordStart + "the", kWordStart + "cat", kWordStart + "sat"}), 2u);
    EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{kWordStart + "hello"}), std::nullopt);
    EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{"ing", "s"}), std::nullopt);

    struct Core {
        Pieces pieces;
        std::string core;
    };
    for (const Core& c : {Core{{kWordStart + "Don", "\u2019", "t"}, "don't"}, Core{{kWordStart, kWordStart + "Hello", "!"}, "hello"},
                          Core{{kWordStart, kWordStart + "."}, ""}, Core{{kWordStart + "\u00C9T\u00C9"}, "\u00E9t\u00E9"}}) {
        EXPECT_EQ(WindowSeam::wordCore(c.pieces), c.core);
    }
    EXPECT_TRUE(WindowSeam::startsWordPiece(Pieces{kWordStart + "'", "s"}, 0));
    EXPECT_FALSE(WindowSeam::startsWordPiece(Pieces{kWordStart + "'", kWordStart + "s"}, 0));
    EXPECT_FALSE(WindowSeam::startsWordPiece(Pieces{kWordStart + "."}, 0));
    EXPECT_TRUE(WindowSeam::isPunctuationPiece(kWordStart + "?"));
    EXPECT_TRUE(WindowSeam::isPunctuationPiece("$"));  // symbols count with punctuation
    EXPECT_FALSE(WindowSeam::isPunctuationPiece(kWordStart));
    // A connector joins the pieces on both sides into one word.
    EXPECT_EQ(WindowSeam::wordExtent(Pieces{kWordStart + "rock", "-", "solid", kWordStart + "x"}, 0), 3u);
    EXPECT_EQ(WindowSeam::wordExtent(Pieces{kWordStart + "end", ".", "x"}, 0), 1u);
    EXPECT_EQ(WindowSeam::words(Pieces{kWordStart + "a", "b", kWordStart + "c"}, Frames{1, 2, 3}, 3),
              (std::vector<WindowSeam::WordAt>{{"ab", 1}, {"c", 3}}));
    EXPECT_EQ(WindowSeam::firstWordPieces(Pieces{"ing", kWordStart + "go", "es", kWordStart + "x"}), (Pieces{kWordStart + "go", "es"}));
}

TEST(WindowSeam, TrailingWordAndRepeatedWords)
{
    const Pieces previous{kWordStart + "the", kWordStart + "walk"};
    const Frames previousFrames{90, 100};
    struct Case {
        const char* name;
        Pieces current;
        Frames currentFrames;
        Pieces suppressed;
        Frames suppressedFrames;
        WindowSeam::SeamDrop drop;
    };
    const Case cases[] = {
        {"a longer word supersedes the cut one", {kWordStart + "walk", "ing", kWordStart + "on"}, {101, 102, 110}, {}, {}, {1, 0}},
        {"the same word again: the copy goes", {kWordStart + "walk", kWordStart + "on"}, {106, 112}, {}, {}, {0, 1}},
        {"echoed among suppressed tokens: the copy stays", {kWordStart + "walk", kWordStart + "on"}, {106, 112},
         {kWordStart + "walk"}, {99}, {0, 0}},
        {"a word emitted before the trailing word is skipped", {kWordStart + "the", kWordStart + "walk", kWordStart + "on"},
         {92, 101, 112}, {}, {}, {0, 2}},
        {"fragments of a cut word are skipped", {"ing", "s", kWordStart + "on"}, {101, 102, 112}, {}, {}, {0, 2}},
        {"lists that disagree change nothing", {kWordStart + "walk"}, {101, 102}, {}, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reconcile(previous, previousFrames, c.current, c.currentFrames, c.suppressed, c.suppressedFrames), c.drop);
    }
}
