#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Where the captions panel goes, in Qt's coordinates (top-left origin, y down). Pure, so it is
// tested without a display.
namespace LiveCaptionsPlacement {

inline constexpr QSize panelSize{720, 200};
// The panel's bottom edge sits 60 px above the bottom of the available area.
inline constexpr int bottomMargin = 60;

// Centred horizontally in the available area, 60 px above its bottom.
QPoint defaultOrigin(QRect available);
// The saved top-left when both numbers read and some available area still contains it.
std::optional<QPoint> savedOrigin(const std::optional<std::map<std::string, std::string>>& stored,
                                  const std::vector<QRect>& availableAreas);
// The saved origin, else the default on the primary area, else (0, 0).
QPoint place(const std::optional<std::map<std::string, std::string>>& stored, const std::vector<QRect>& availableAreas,
             std::optional<QRect> primaryArea);
// {"x": …, "y": …} as the settings keep it.
std::map<std::string, std::string> encode(QPoint origin);

}  // namespace LiveCaptionsPlacement
