#include "Meetings/Detail/SummaryDocument.h"

#include <algorithm>
#include <ostream>

double summaryTextStyleScale(SummaryTextStyle style)
{
    // The desktop's text styles at a 13-point body: 22, 17, 15, 13 and 11 points.
    switch (style) {
    case SummaryTextStyle::body:
        return 1.0;
    case SummaryTextStyle::title1:
        return 22.0 / 13.0;
    case SummaryTextStyle::title2:
        return 17.0 / 13.0;
    case SummaryTextStyle::title3:
        return 15.0 / 13.0;
    case SummaryTextStyle::headline:
        return 1.0;
    case SummaryTextStyle::subheadline:
        return 11.0 / 13.0;
    }
    return 1.0;
}

bool SummaryRun::sameAttributes(const SummaryRun& other) const
{
    return font == other.font && foreground == other.foreground && background == other.background
        && strikethrough == other.strikethrough && link == other.link && toolTip == other.toolTip
        && object == other.object;
}

std::ostream& operator<<(std::ostream& os, const SummaryDocument& document)
{
    return os << "SummaryDocument(" << document.runs.size() << " runs, " << document.paragraphs.size()
              << " paragraphs, " << document.tables.size() << " tables)";
}

namespace SummaryStyle {

Attributes body()
{
    return {};
}

SummaryFont headingFont(int level)
{
    const SummaryTextStyle style = level == 1 ? SummaryTextStyle::title1
        : level == 2                          ? SummaryTextStyle::title2
        : level == 3                          ? SummaryTextStyle::title3
        : level == 4                          ? SummaryTextStyle::headline
                                              : SummaryTextStyle::subheadline;
    return {style, true, false, false};
}

}  // namespace SummaryStyle

std::vector<SummaryIntent::Kind> SummaryBlock::kinds() const
{
    std::vector<SummaryIntent::Kind> out;
    out.reserve(intent.size());
    for (const auto& component : intent) {
        out.push_back(component.kind);
    }
    return out;
}

bool SummaryBlock::has(SummaryIntent::Kind kind) const
{
    return std::ranges::any_of(intent, [kind](const SummaryIntent& c) { return c.kind == kind; });
}

std::string SummaryBlock::text() const
{
    std::string out;
    for (const auto& run : runs) {
        out += run.text;
    }
    return out;
}
