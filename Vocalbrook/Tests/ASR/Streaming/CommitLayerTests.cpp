// The punctuation commit layer: what is committed, when, and what a repeated partial adds.

#include <Vocalbrook/ASR/Shared/PunctuationCommitLayer.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vocalbrook::commitlayertest {

using namespace std::chrono_literals;

const std::set<std::string> kMarks{".", "?", "!"};

// Records every update and lets a test wait for one.
struct Updates {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CommitLayerUpdate> seen;

    void attach(PunctuationCommitLayer& layer)
    {
        layer.setUpdateCallback([this](const CommitLayerUpdate& update) {
            const std::lock_guard guard(lock);
            seen.push_back(update);
            changed.notify_all();
        });
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return seen.size() >= count; });
    }
    std::size_t count()
    {
        const std::lock_guard guard(lock);
        return seen.size();
    }
};

TEST(PunctuationCommitLayer, TheLastMarkOfAPartialCommitsUpToIt)
{
    struct Case {
        std::string partial;
        std::string committed;
        std::string ghost;
        std::optional<CommitReason> reason;
    };
    const Case cases[] = {
        {"Hello world. How", "Hello world. ", "How", CommitReason::punctuation(".")},
        {"a.b", "a. ", "b", CommitReason::punctuation(".")},
        {"One. Two? Three", "One. Two? ", "Three", CommitReason::punctuation("?")},
        {"Done.", "Done. ", "", CommitReason::punctuation(".")},
        {"Wait!  then", "Wait!  ", "then", CommitReason::punctuation("!")},
        {"Hello", "", "Hello", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial);
        PunctuationCommitLayer layer(60.0, kMarks, true);
        Updates updates;
        updates.attach(layer);
        const auto update = layer.processPartialText(c.partial);
        EXPECT_EQ(update.committedText, c.committed);
        EXPECT_EQ(update.ghostText, c.ghost);
        EXPECT_EQ(update.totalText, c.committed + c.ghost);
        EXPECT_EQ(update.lastCommitReason, c.reason);
        ASSERT_EQ(updates.count(), 1u);
        EXPECT_EQ(updates.seen[0].totalText, update.totalText);
    }
}

TEST(PunctuationCommitLayer, AMarkOfSeveralScalarsIsOneCharacter)
{
    // "!" followed by a combining mark is one character, not the "!" mark.
    PunctuationCommitLayer plain(60.0, kMarks, true);
    EXPECT_EQ(plain.processPartialText("Hi!\xCC\x81 there").lastCommitReason, std::nullopt);
    const std::string accented = "!\xCC\x81";
    PunctuationCommitLayer layer(60.0, {accented}, true);
    const auto update = layer.processPartialText("Hi" + accented + " there");
    EXPECT_EQ(update.committedText, "Hi" + accented + " ");
    EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(accented));
}

TEST(PunctuationCommitLayer, ARunningTextAddsOnlyWhatFollowsTheCommittedPart)
{
    PunctuationCommitLayer layer(60.0, kMarks, true);
    EXPECT_EQ(layer.processPartialText("Hello world. How").committedText, "Hello world. ");
    const auto same = layer.processPartialText("Hello world. How are");
    EXPECT_EQ(same.committedText, "Hello world. ");
    EXPECT_EQ(same.ghostText, "How are");
    const auto next = layer.processPartialText("Hello world. How are you? Fine");
    EXPECT_EQ(next.committedText, "Hello world. How are you? ");
    EXPECT_EQ(next.ghostText, "Fine");
    // The layer's own space after a mark does not stop the match.
    PunctuationCommitLayer tight(60.0, kMarks, true);
    EXPECT_EQ(tight.processPartialText("a.b").committedText, "a. ");
    EXPECT_EQ(tight.processPartialText("a.b.c").totalText, "a. b. c");
    // Nor the space it adds before a ghost it commits.
    PunctuationCommitLayer words(60.0, kMarks, true);
    words.processPartialText("Hello");
    words.manualCommit();
    EXPECT_EQ(words.processPartialText("Hello world").ghostText, "world");
    EXPECT_EQ(words.processEOU().committedText, "Hello world");
    EXPECT_EQ(words.processPartialText("Hello world again.").committedText, "Hello world again. ");
}

TEST(PunctuationCommitLayer, EndOfUtteranceAndManualCommitCommitTheGhost)
{
    PunctuationCommitLayer layer(60.0, kMarks, true);
    layer.processPartialText("Hello");
    layer.manualCommit();
    layer.processPartialText("world");
    const auto eou = layer.processEOU();
    EXPECT_EQ(eou.committedText, "Hello world");
    EXPECT_EQ(eou.ghostText, "");
    EXPECT_EQ(eou.lastCommitReason, CommitReason::endOfUtterance());
    const auto manual = layer.manualCommit();
    EXPECT_EQ(manual.committedText, "Hello world");
    EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());

    Updates updates;
    updates.attach(layer);
    layer.reset();
    ASSERT_EQ(updates.count(), 1u);
    EXPECT_EQ(updates.seen[0].totalText, "");
    EXPECT_EQ(updates.seen[0].lastCommitReason, std::nullopt);
}

TEST(PunctuationCommitLayer, QuietCommitsTheGhostAndNewInputRestartsTheWait)
{
    PunctuationCommitLayer layer(0.05, kMarks, true);
    Updates updates;
    updates.attach(layer);
    layer.processPartialText("Hello");
    ASSERT_TRUE(updates.waitFor(2));
    EXPECT_EQ(updates.seen[1].committedText, "Hello");
    EXPECT_EQ(updates.seen[1].ghostText, "");
    EXPECT_EQ(updates.seen[1].lastCommitReason, CommitReason::debounceTimeout());

    // A timer that was replaced never commits: the text it held is gone from the ghost.
    PunctuationCommitLayer slow(0.3, kMarks, true);
    Updates later;
    later.attach(slow);
    slow.processPartialText("one");
    slow.processPartialText("one two");
    ASSERT_TRUE(later.waitFor(3));
    EXPECT_EQ(later.seen[2].committedText, "one two");
    EXPECT_FALSE(later.waitFor(4, 600ms));
}

TEST(PunctuationCommitLayer, WithoutCommitOnTimeoutOrAfterAResetTheTimerDoesNothing)
{
    PunctuationCommitLayer off(0.02, kMarks, false);
    Updates updates;
    updates.attach(off);
    off.processPartialText("Hello");
    EXPECT_FALSE(updates.waitFor(2, 300ms));

    PunctuationCommitLayer reset(0.1, kMarks, true);
    Updates afterReset;
    afterReset.attach(reset);
    reset.processPartialText("Hello");
    reset.reset();
    EXPECT_FALSE(afterReset.waitFor(3, 500ms));
}

TEST(PunctuationCommitLayer, ALayerWithAWaitingTimerGoesAwayPromptly)
{
    const auto start = std::chrono::steady_clock::now();
    {
        PunctuationCommitLayer layer(3600.0, kMarks, true);
        layer.processPartialText("Hello");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    PunctuationCommitLayer odd(-1.0, kMarks, true);
    Updates updates;
    updates.attach(odd);
    odd.processPartialText("now");
    EXPECT_TRUE(updates.waitFor(2));
}

}  // namespace vocalbrook::commitlayertest
