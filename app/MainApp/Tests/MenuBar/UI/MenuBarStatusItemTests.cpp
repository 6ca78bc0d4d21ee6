#include "MenuBar/UI/MenuBarStatusItem.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Fixture {
    MenuBarInputs inputs;
    MenuBarTime now = MenuBarTime {} + 5000h;
    bool animates = true;
    bool dark = false;
    double level = 0.5;
    int icons = 0;
    QImage lastIcon;
    QStringList tips;

    std::unique_ptr<MenuBarStatusItem> make()
    {
        inputs.now = now;
        return std::make_unique<MenuBarStatusItem>(
            MenuBarStatusItem::Sources {
                .state = [this](MenuBarTime t) { MenuBarInputs in = inputs; in.now = t; return MenuBarStateRule::compute(in); },
                .level = [this] { return level; },
                .animates = [this] { return animates; },
                .darkDesktop = [this] { return dark; },
                .now = [this] { return now; },
            },
            MenuBarStatusItem::Sink {
                .setIcon = [this](const QIcon& icon) { ++icons; lastIcon = icon.pixmap(22).toImage(); },
                .setToolTip = [this](const QString& tip) { tips << tip; },
            });
    }
    void tick(MenuBarStatusItem& item, int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            now += 100ms;
            item.refresh();
        }
    }
};

TEST(MenuBarStatusItem, DoneGivesWayAfterTheWindowWithNothingElseChanging)
{
    Fixture f;
    f.inputs.watchLoopActive = true;
    f.inputs.watchLoopState = WatchLoopPhase::watching;
    f.inputs.lastCompletedAt = f.now;
    auto item = f.make();
    EXPECT_EQ(item->state(), MenuBarState::done);
    EXPECT_EQ(f.tips, QStringList {"Tallyhollow, summary ready"});
    f.tick(*item, 14);
    EXPECT_EQ(item->state(), MenuBarState::done);
    EXPECT_EQ(item->shownFrame(), 7);  // the tick drew itself and holds
    f.tick(*item);
    EXPECT_EQ(item->state(), MenuBarState::armed);
    EXPECT_EQ(f.tips.last(), "Tallyhollow, watching for calls");
}

TEST(MenuBarStatusItem, NewIconOnlyWhenThePictureChanges)
{
    Fixture f;
    f.inputs.watchLoopActive = true;
    f.inputs.watchLoopState = WatchLoopPhase::recording;
    auto item = f.make();
    EXPECT_EQ(f.icons, 1);
    f.tick(*item, 3);
    EXPECT_EQ(f.icons, 4);  // every frame of the meter
    EXPECT_EQ(item->shownFrame(), 3);

    f.animates = false;
    f.tick(*item);
    const int still = f.icons;
    f.tick(*item, 5);
    EXPECT_EQ(f.icons, still);  // the still frame is drawn once

    f.inputs.watchLoopState = WatchLoopPhase::watching;
    f.tick(*item);
    const int armed = f.icons;
    f.tick(*item, 5);
    EXPECT_EQ(f.icons, armed);

    f.dark = true;
    f.tick(*item);
    EXPECT_EQ(f.icons, armed + 1);  // a dark desktop needs the white icon
    bool sawWhite = false;
    for (int y = 0; y < f.lastIcon.height(); ++y) {
        for (int x = 0; x < f.lastIcon.width(); ++x) {
            const QRgb p = f.lastIcon.pixel(x, y);
            sawWhite = sawWhite || (qAlpha(p) == 255 && qRed(p) == 255);
        }
    }
    EXPECT_TRUE(sawWhite);
}

}  // namespace
