#include "Vault/MeetingsMigrationPresentation.h"

#include <algorithm>
#include <cmath>

MeetingsMigrationPresentation MeetingsMigrationPresentation::compute(const Input& input)
{
    MeetingsMigrationPresentation shown;
    if (input.finished || !(input.elapsedSeconds >= showAfterSeconds)) {
        return shown;
    }
    shown.shown = true;
    shown.title = "Updating your meetings";
    if (input.fraction && *input.fraction < 1) {
        // Floor, so 100 % never shows while work is left.
        shown.percent = static_cast<int>(std::floor(std::clamp(*input.fraction, 0.0, 1.0) * 100));
        shown.detail = "Tallyhollow is bringing your meetings and their search index up to date for this "
                       "version. With many meetings this can take a minute.";
    } else if (input.fraction) {
        shown.detail = "Almost done: opening your meetings.";
    } else {
        shown.detail = "Opening your meetings.";
    }
    return shown;
}
