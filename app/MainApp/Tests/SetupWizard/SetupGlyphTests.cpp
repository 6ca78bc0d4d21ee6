// The status icon drawn on the setup pages: its frames tick by tick.
#include "SetupWizard/UI/SetupGlyphView.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

std::vector<int> framesOver(SetupGlyphView& glyph, int ticks)
{
    std::vector<int> frames;
    for (int i = 0; i < ticks; ++i) {
        glyph.advance();
        frames.push_back(glyph.shownFrame());
    }
    return frames;
}

}  // namespace

TEST(SetupGlyphView, Frames)
{
    struct Case {
        const char* state;
        bool animates;
        std::vector<int> frames;  // after each of the ticks
    };
    const Case cases[] = {
        {"recording", true, {1, 2, 3, 4}},
        {"attention", true, {0, 1, 1, 2}},  // every second tick: 5 frames a second
        {"recording", false, {3, 3, 3, 3}},
        {"working", false, {11, 11, 11, 11}},
        {"done", false, {7, 7, 7, 7}},
        {"off", true, {0, 0, 0, 0}},
        {"blocked", true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.animates ? " animated" : " still"));
        SetupGlyphView glyph;
        glyph.setStateName(QString::fromLatin1(c.state));
        glyph.setAnimates(c.animates);
        EXPECT_EQ(framesOver(glyph, int(c.frames.size())), c.frames);
    }

    SetupGlyphView done;
    done.setStateName(QStringLiteral("done"));
    EXPECT_EQ(framesOver(done, 10).back(), 7);  // counts up to 7 and stays

    SetupGlyphView switching;
    switching.setStateName(QStringLiteral("recording"));
    framesOver(switching, 5);
    switching.setStateName(QStringLiteral("working"));
    EXPECT_EQ(switching.shownFrame(), 0);  // a new state starts from the first frame
    EXPECT_EQ(framesOver(switching, 1), std::vector {1});
}

TEST(SetupGlyphView, TimerTicksEveryTenthOfASecond)
{
    SetupGlyphView glyph;
    glyph.setStateName(QStringLiteral("recording"));
    QElapsedTimer clock;
    clock.start();
    while (glyph.shownFrame() < 3 && clock.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(glyph.shownFrame(), 3);
    EXPECT_GE(clock.elapsed(), 3 * SetupGlyphView::tickMilliseconds - 10);
}
