#include "MenuBar/MenuBarIconGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace MarkGlyph {

double settled()
{
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
        sum += up[i] + down[i];
    }
    return sum / 5.0 * 0.78 * 0.5;
}

BarValues meter(int frame, int frames, double level)
{
    constexpr BarValues offsets {0, 0.37, 0.71, 0.19, 0.55};
    const double phase = double(frame) / double(frames);
    const double amplitude = level <= 0 ? 0.165 : (std::min(level, 1.0) * 0.7 + 0.3) * 0.55;
    BarValues values {};
    for (int i = 0; i < 5; ++i) {
        values[i] = amplitude * (std::sin((phase + offsets[i]) * 2 * std::numbers::pi) * 0.5 + 0.5) + 0.6;
    }
    return values;
}

BarValues liveSide(const BarValues& side, const BarValues& meter)
{
    BarValues values {};
    for (int i = 0; i < 5; ++i) {
        values[i] = side[i] * meter[i] * 0.55 + 4;
    }
    return values;
}

}  // namespace MarkGlyph

namespace MenuBarIcon {

namespace {

constexpr BarValues resting {1, 1, 1, 1, 1};
constexpr IconPoint strokeStart {2.6, 3.4};

IconOverlay overlay(std::vector<IconPoint> points, double width, double clearance)
{
    return IconOverlay {.points = std::move(points), .width = width, .clearance = clearance};
}

std::vector<IconShape> errorDrawing()
{
    std::vector<IconShape> shapes = scaledBars(resting, {4});
    shapes.emplace_back(IconRoundedRect {.left = 15.1, .bottom = 8.4, .width = 2.2, .height = 6.6, .radius = 1.1});
    shapes.emplace_back(IconCircle {.left = 15.1, .bottom = 5.4, .diameter = 2.2});
    return shapes;
}

std::vector<IconShape> workingDrawing(int frame)
{
    const double fade = frame <= 11 ? 1.0 : 1.0 - (frame - 11) * 0.25;
    const double level = MarkGlyph::settled();
    BarValues upper {}, lower {};
    for (int i = 0; i < 5; ++i) {
        const double t = std::clamp(double(frame) / 11.0 * 6.0 - 0.5 - i, 0.0, 1.0);
        const double c = fade * (t * t * (3 - 2 * t));
        upper[i] = MarkGlyph::up[i] + (level - MarkGlyph::up[i]) * c;
        lower[i] = MarkGlyph::down[i] + (level - MarkGlyph::down[i]) * c;
    }
    return bars(upper, lower);
}

std::vector<IconShape> doneDrawing(int frame)
{
    std::vector<IconShape> shapes = scaledBars(resting, {3, 4});
    const double progress = std::min(double(frame) / 5.0, 1.0);
    if (progress <= 0) {
        return shapes;
    }
    constexpr IconPoint a {9.9, 8.6}, corner {12.1, 6.2}, b {16.4, 12.4};
    const double l1 = std::hypot(corner.x - a.x, corner.y - a.y);
    const double l2 = std::hypot(b.x - corner.x, b.y - corner.y);
    const double drawn = progress * (l1 + l2);
    std::vector<IconPoint> points {a};
    if (drawn <= l1) {
        const double f = drawn / l1;
        points.push_back({a.x + (corner.x - a.x) * f, a.y + (corner.y - a.y) * f});
    } else {
        const double f = (drawn - l1) / l2;
        points.push_back(corner);
        points.push_back({corner.x + (b.x - corner.x) * f, corner.y + (b.y - corner.y) * f});
    }
    shapes.emplace_back(overlay(std::move(points), 2.2, 1.2));
    return shapes;
}

}  // namespace

bool animates(MenuBarState state) noexcept
{
    return frameCount(state) > 1;
}

int frameCount(MenuBarState state) noexcept
{
    switch (state) {
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
    case MenuBarState::attention:
        return 12;
    case MenuBarState::working:
        return 16;
    case MenuBarState::done:
        return 8;
    case MenuBarState::off:
    case MenuBarState::armed:
    case MenuBarState::saveFailure:
    case MenuBarState::error:
    case MenuBarState::blocked:
        return 1;
    }
    return 1;
}

int nextFrame(int frame, MenuBarState state) noexcept
{
    if (state == MenuBarState::done) {
        return std::min(frame + 1, 7);  // plays once and holds the finished tick
    }
    return (frame + 1) % frameCount(state);
}

int stillFrame(MenuBarState state) noexcept
{
    switch (state) {
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
        return 3;
    case MenuBarState::working:
        return 11;  // fully levelled
    case MenuBarState::done:
        return 7;  // tick complete
    default:
        return 0;
    }
}

std::vector<IconShape> bars(const BarValues& up, const BarValues& down, const std::set<int>& skipping)
{
    std::vector<IconShape> shapes;
    for (int i = 0; i < 5; ++i) {
        if (skipping.contains(i)) {
            continue;
        }
        double u = up[i], d = down[i];
        const double total = u + d;
        const double shortfall = MarkGlyph::minimumBarHeight - total;
        if (shortfall > 0) {
            const double base = std::max(total, 0.0001);
            d += shortfall * d / base;
            u += shortfall * u / base;
        }
        shapes.emplace_back(IconRoundedRect {.left = MarkGlyph::barLeft(i),
                                             .bottom = MarkGlyph::centreLine - d,
                                             .width = MarkGlyph::barWidth,
                                             .height = u + d,
                                             .radius = MarkGlyph::cornerRadius});
    }
    return shapes;
}

std::vector<IconShape> scaledBars(const BarValues& multipliers, const std::set<int>& skipping)
{
    BarValues upper {}, lower {};
    for (int i = 0; i < 5; ++i) {
        upper[i] = MarkGlyph::up[i] * multipliers[i];
        lower[i] = MarkGlyph::down[i] * multipliers[i];
    }
    return bars(upper, lower, skipping);
}

std::vector<IconShape> drawing(MenuBarState state, int frame, double level)
{
    const auto meter = [&] { return MarkGlyph::meter(frame, 12, level); };
    switch (state) {
    case MenuBarState::off:
        return {IconRoundedRect {.left = 0.7, .bottom = 7.9, .width = 16.6, .height = 2.2, .radius = 1.1}};
    case MenuBarState::armed:
        return scaledBars(resting);
    case MenuBarState::recording:
        return scaledBars(meter());
    case MenuBarState::recordOnly: {
        std::vector<IconShape> shapes = scaledBars(meter(), {4});
        shapes.emplace_back(IconCircle {.left = 16.2 - 3.41 / 2, .bottom = 9.0 - 3.41 / 2, .diameter = 3.41});
        return shapes;
    }
    case MenuBarState::silentMic:
        return bars(BarValues {0.45, 0.45, 0.45, 0.45, 0.45}, MarkGlyph::liveSide(MarkGlyph::down, meter()));
    case MenuBarState::silentApp:
        return bars(MarkGlyph::liveSide(MarkGlyph::up, meter()), BarValues {0.45, 0.45, 0.45, 0.45, 0.45});
    case MenuBarState::saveFailure: {
        std::vector<IconShape> shapes = errorDrawing();
        shapes.emplace_back(overlay({strokeStart, {9.2, 9.2}}, 2.2, 1.5));
        return shapes;
    }
    case MenuBarState::working:
        return workingDrawing(frame);
    case MenuBarState::attention: {
        const double m = (std::sin(double(frame) / 12.0 * 2 * std::numbers::pi) * 0.5 + 0.5) * 0.4 + 0.6;
        return scaledBars(BarValues {m, m, m, m, m});
    }
    case MenuBarState::done:
        return doneDrawing(frame);
    case MenuBarState::error:
        return errorDrawing();
    case MenuBarState::blocked: {
        std::vector<IconShape> shapes = scaledBars(resting);
        shapes.emplace_back(overlay({strokeStart, {15.4, 14.6}}, 2.2, 1.5));
        return shapes;
    }
    }
    return {};
}

}  // namespace MenuBarIcon
