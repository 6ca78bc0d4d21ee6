#include "Updates/UpdatePresentation.h"

#include <ostream>

std::string_view toString(UpdatePresentation::Tone tone) noexcept
{
    switch (tone) {
    case UpdatePresentation::Tone::accent: return "accent";
    case UpdatePresentation::Tone::muted: return "muted";
    }
    return "muted";
}

std::ostream& operator<<(std::ostream& os, UpdatePresentation::Tone tone)
{
    return os << toString(tone);
}
