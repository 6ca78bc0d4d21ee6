#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// The software-update chip of the panel footer. Absent until an updater exists.
struct UpdatePresentation {
    enum class Tone { accent, muted };

    std::string label;
    std::string tooltip;
    Tone tone = Tone::muted;
    bool isActionable = false;

    friend bool operator==(const UpdatePresentation&, const UpdatePresentation&) = default;
};

std::string_view toString(UpdatePresentation::Tone tone) noexcept;
std::ostream& operator<<(std::ostream& os, UpdatePresentation::Tone tone);
