#include "LiveCaptions/LiveCaptionsPlacement.h"

#include <charconv>
#include <cmath>

namespace LiveCaptionsPlacement {

namespace {

std::optional<double> number(const std::map<std::string, std::string>& stored, const std::string& key)
{
    const auto found = stored.find(key);
    if (found == stored.end()) return std::nullopt;
    const std::string& text = found->second;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

QPoint defaultOrigin(QRect available)
{
    const int centre = available.x() + available.width() / 2;
    const int bottom = available.y() + available.height();
    return {centre - panelSize.width() / 2, bottom - bottomMargin - panelSize.height()};
}

std::optional<QPoint> savedOrigin(const std::optional<std::map<std::string, std::string>>& stored,
                                  const std::vector<QRect>& availableAreas)
{
    if (!stored) return std::nullopt;
    const auto x = number(*stored, "x");
    const auto y = number(*stored, "y");
    if (!x || !y) return std::nullopt;
    const QPoint point(int(std::lround(*x)), int(std::lround(*y)));
    for (const QRect& area : availableAreas) {
        if (area.contains(point)) return point;
    }
    return std::nullopt;
}

QPoint place(const std::optional<std::map<std::string, std::string>>& stored, const std::vector<QRect>& availableAreas,
             std::optional<QRect> primaryArea)
{
    if (const auto saved = savedOrigin(stored, availableAreas)) return *saved;
    return primaryArea ? defaultOrigin(*primaryArea) : QPoint(0, 0);
}

std::map<std::string, std::string> encode(QPoint origin)
{
    return {{"x", std::to_string(origin.x())}, {"y", std::to_string(origin.y())}};
}

}  // namespace LiveCaptionsPlacement
