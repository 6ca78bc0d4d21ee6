// The captions panel on a real X server (an Xvfb of the test's own), as a compositor is given it:
// no window manager may frame it (weston's frame drew a shadow that showed the empty panel as a
// grey slab), it is 32 bits deep, and its pixels are clear wherever the card is not drawn; and,
// with no compositor, as X shows it: nothing but the card.
#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptions/UI/LiveCaptionsWindowController.h"
#include "OwnXvfb.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Tallyhollow_LiveCaptionsPlugin)

namespace {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool overrideRedirect(xcb_window_t window)
{
    const XcbReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr), &std::free);
    return reply && reply->override_redirect;
}

int depth(xcb_window_t window)
{
    const XcbReply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr),
                                                   &std::free);
    return reply ? reply->depth : 0;
}

// The alpha the X server holds for one pixel of a 32-bit window.
std::optional<int> alphaAt(xcb_window_t window, int x, int y)
{
    const XcbReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection(),
                            xcb_get_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(x), std::int16_t(y), 1, 1,
                                          ~0u),
                            nullptr),
        &std::free);
    if (!reply || reply->depth != 32 || xcb_get_image_data_length(reply.get()) < 4) return std::nullopt;
    const std::uint8_t* bytes = xcb_get_image_data(reply.get());
    const bool lsbFirst = xcb_get_setup(connection())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    return lsbFirst ? bytes[3] : bytes[0];
}

// The colour X shows on screen at a point of the root window.
std::uint32_t screenColourAt(int x, int y)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
    const XcbReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection(),
                            xcb_get_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                            nullptr),
        &std::free);
    if (!reply || xcb_get_image_data_length(reply.get()) < 4) return 0;
    const std::uint8_t* b = xcb_get_image_data(reply.get());
    const bool lsbFirst = xcb_get_setup(connection())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    return lsbFirst ? (std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]) : (std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]);
}

}  // namespace

TEST(LiveCaptionsPanelOnX11, UnmanagedEvenWhileMovingThirtyTwoBitsDeepAndClearWhereNoCardIsDrawn)
{
    ASSERT_NE(connection(), nullptr);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // A stopped clock: the card neither fades nor leaves however slowly the first frame comes.
    const auto now = std::chrono::steady_clock::now();
    LiveCaptionsState state("Me", "Remote", [now] { return now; }, std::chrono::hours(1));
    state.applyFinalized("Fine by me.", LiveCaptionChannel::mic, "Me");  // one row: a short card at the bottom
    LiveCaptionsWindowController controller(engine, state, {});
    controller.show();
    QQuickWindow* panel = controller.window();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 30'000));
    const auto window = xcb_window_t(panel->winId());

    EXPECT_TRUE(overrideRedirect(window));
    EXPECT_EQ(depth(window), 32);
    EXPECT_GE(panel->format().alphaBufferSize(), 8);

    // The card's middle once drawn, then the rows above it, where nothing is.
    const int cardRow = panel->height() - 20;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto alpha = alphaAt(window, panel->width() / 2, cardRow);
            return alpha && *alpha > 0;
        },
        30'000));
    for (const QPoint point : {QPoint(0, 0), QPoint(panel->width() / 2, 0), QPoint(panel->width() - 1, 0), QPoint(12, panel->height() / 3)}) {
        EXPECT_EQ(alphaAt(window, point.x(), point.y()), 0) << "at " << point.x() << "," << point.y();
    }

    // Taking the mouse to be moved changes its flags, never back to a managed window.
    controller.beginMove();
    ASSERT_TRUE(controller.isMoving());
    EXPECT_TRUE(overrideRedirect(window));
    QMetaObject::invokeMethod(panel, "endMove");
    EXPECT_TRUE(overrideRedirect(window));
}

// With no compositing manager X shows a 32-bit window's clear pixels as black, so only the card
// may be left of the window: a red window under the panel shows above the card and beside it.
TEST(LiveCaptionsPanelOnX11, WithoutACompositorWhatLiesUnderItsEmptyPartShowsThrough)
{
    ASSERT_NE(connection(), nullptr);
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t under = xcb_generate_id(c);
    const std::uint32_t red = 0xff0000;
    const std::uint32_t values[] = {red, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, under, screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, under);
    xcb_flush(c);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const auto now = std::chrono::steady_clock::now();
    LiveCaptionsState state("Me", "Remote", [now] { return now; }, std::chrono::hours(1));
    LiveCaptionsWindowController controller(engine, state, {});
    controller.show();
    QQuickWindow* panel = controller.window();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 30'000));
    const QPoint at = panel->position();
    const QPoint aboveTheCard = at + QPoint(12, panel->height() / 3);
    const QPoint onTheCard = at + QPoint(panel->width() / 2, panel->height() - 20);

    // Nothing to show: all of it shows through.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenColourAt(onTheCard.x(), onTheCard.y()) == red; }, 30'000));
    EXPECT_EQ(screenColourAt(aboveTheCard.x(), aboveTheCard.y()), red);

    state.applyFinalized("Fine by me.", LiveCaptionChannel::mic, "Me");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenColourAt(onTheCard.x(), onTheCard.y()) != red; }, 30'000));
    EXPECT_EQ(screenColourAt(aboveTheCard.x(), aboveTheCard.y()), red);

    // Being moved, all of it takes the mouse and shows its frame.
    controller.beginMove();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenColourAt(aboveTheCard.x(), aboveTheCard.y()) != red; }, 30'000));
    QMetaObject::invokeMethod(panel, "endMove");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenColourAt(aboveTheCard.x(), aboveTheCard.y()) == red; }, 30'000));

    xcb_destroy_window(c, under);
    xcb_flush(c);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    const OwnXvfb xvfb;
    if (!xvfb.started()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
