// The painted status icons against an independent renderer: each static state is written here
// as SVG straight from its drawing's numbers and rendered by rsvg-convert.
#include "MenuBar/UI/MenuBarIconRenderer.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

// Rest bars: left edge, bottom (centre line 9 minus the depth) and total height.
constexpr double restLeft[] {0.7, 4.3, 7.9, 11.5, 15.1};
constexpr double restUp[] {4.21875, 6.75, 2.953125, 5.90625, 3.796875};
constexpr double restDown[] {2.7421875, 4.21875, 6.328125, 3.375, 5.0625};

std::string rect(double x, double y, double w, double h, double r)
{
    return "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) + "' width='" + std::to_string(w) + "' height='"
        + std::to_string(h) + "' rx='" + std::to_string(r) + "' ry='" + std::to_string(r) + "'/>";
}

std::string restBars(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += rect(restLeft[i], 9 - restDown[i], 2.2, restUp[i] + restDown[i], 1.1);
    }
    return out;
}

std::string exclamation()
{
    return rect(15.1, 8.4, 2.2, 6.6, 1.1) + "<circle cx='16.2' cy='6.5' r='1.1'/>";
}

// Bars under a line that first clears a band around itself.
std::string crossed(const std::string& under, double x2, double y2)
{
    const std::string line = "x1='2.6' y1='3.4' x2='" + std::to_string(x2) + "' y2='" + std::to_string(y2) + "'";
    return "<mask id='band' maskUnits='userSpaceOnUse' x='0' y='0' width='18' height='18'>"
           "<rect x='0' y='0' width='18' height='18' fill='white'/>"
           "<line " + line + " stroke='black' stroke-width='5.2' stroke-linecap='round'/></mask>"
           "<g mask='url(#band)'>" + under + "</g>"
           "<line " + line + " stroke='black' stroke-width='2.2' stroke-linecap='round'/>";
}

std::string svg(const std::string& body)
{
    // y grows upwards in the drawing.
    return "<svg xmlns='http://www.w3.org/2000/svg' width='18' height='18' viewBox='0 0 18 18'>"
           "<g transform='matrix(1 0 0 -1 0 18)' fill='black'>" + body + "</g></svg>";
}

QImage rsvg(const QString& dir, const std::string& name, const std::string& document, int pixels)
{
    const QString svgPath = dir + "/" + QString::fromStdString(name) + ".svg";
    const QString pngPath = dir + "/" + QString::fromStdString(name) + "-" + QString::number(pixels) + ".png";
    std::ofstream(svgPath.toStdString()) << document;
    QProcess rsvgConvert;
    rsvgConvert.start("rsvg-convert", {"-w", QString::number(pixels), "-h", QString::number(pixels), svgPath, "-o", pngPath});
    if (!rsvgConvert.waitForFinished(10000) || rsvgConvert.exitCode() != 0) {
        return {};
    }
    return QImage(pngPath).convertToFormat(QImage::Format_ARGB32);
}

TEST(MenuBarIconPixels, StaticStatesMatchAnIndependentRenderer)
{
    if (QStandardPaths::findExecutable("rsvg-convert").isEmpty()) {
        GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin)";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::pair<MenuBarState, std::string> cases[] {
        {MenuBarState::off, rect(0.7, 7.9, 16.6, 2.2, 1.1)},
        {MenuBarState::armed, restBars(5)},
        {MenuBarState::error, restBars(4) + exclamation()},
        {MenuBarState::saveFailure, crossed(restBars(4) + exclamation(), 9.2, 9.2)},
        {MenuBarState::blocked, crossed(restBars(5), 15.4, 14.6)},
    };
    for (const auto& [state, body] : cases) {
        for (const int pixels : MenuBarIconRenderer::traySizes) {
            const QImage reference = rsvg(dir.path(), std::string(toString(state)), svg(body), pixels);
            ASSERT_FALSE(reference.isNull()) << state;
            const QImage ours = MenuBarIconRenderer::render(MenuBarIcon::drawing(state, 0, 0), pixels, Qt::black)
                                    .convertToFormat(QImage::Format_ARGB32);
            double total = 0, worst = 0, covered = 0;
            for (int y = 0; y < pixels; ++y) {
                for (int x = 0; x < pixels; ++x) {
                    const double a = qAlpha(ours.pixel(x, y)) / 255.0;
                    const double b = qAlpha(reference.pixel(x, y)) / 255.0;
                    total += std::abs(a - b);
                    worst = std::max(worst, std::abs(a - b));
                    covered += b;
                }
            }
            // Both antialias edges their own way; a misplaced bar or a missing band moves whole pixels.
            EXPECT_LT(total / (pixels * pixels), 0.02) << state << " at " << pixels;
            EXPECT_LT(worst, 0.5) << state << " at " << pixels;
            EXPECT_GT(covered, pixels * pixels * 0.08) << state << " drew almost nothing";
        }
    }
}

TEST(MenuBarIconPixels, ClearedBandSeparatesTheStrokeFromTheBars)
{
    // Along the blocked stroke's normal, at its middle: stroke, then a transparent gap, then bar.
    const QImage image = MenuBarIconRenderer::render(MenuBarIcon::drawing(MenuBarState::blocked, 0, 0), 180, Qt::black);
    const auto alphaAt = [&](double x, double y) { return qAlpha(image.pixel(int(x * 10), int((18 - y) * 10))); };
    const double mx = (2.6 + 15.4) / 2, my = (3.4 + 14.6) / 2;
    const double len = std::hypot(12.8, 11.2), nx = -11.2 / len, ny = 12.8 / len;
    EXPECT_EQ(alphaAt(mx, my), 255);                                 // the stroke
    EXPECT_EQ(alphaAt(mx + nx * 1.9, my + ny * 1.9), 0);            // inside the cleared band
    EXPECT_EQ(alphaAt(mx - nx * 1.9, my - ny * 1.9), 0);
}

TEST(MenuBarIconCache, StaticStatesAreDrawnOncePerColour)
{
    MenuBarIconCache cache;
    const QIcon first = cache.icon(MenuBarState::armed, 0, 0.5, Qt::black);
    const QIcon again = cache.icon(MenuBarState::armed, 9, 0.9, Qt::black);
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    (void)cache.icon(MenuBarState::armed, 0, 0, Qt::white);
    (void)cache.icon(MenuBarState::recording, 3, 0.5, Qt::black);
    EXPECT_EQ(cache.cachedCount(), 2u);
    // Frame 13 of a 12-frame loop is frame 1.
    const QImage a = MenuBarIconRenderer::icon(MenuBarState::recording, 13, 1, Qt::black).pixmap(44).toImage();
    const QImage b = MenuBarIconRenderer::icon(MenuBarState::recording, 1, 1, Qt::black).pixmap(44).toImage();
    EXPECT_EQ(a, b);
}

}  // namespace
