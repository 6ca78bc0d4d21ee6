#include "Diarization/SpeakerClusterSplitter.h"

#include <array>

namespace {
constexpr std::array<std::pair<SpeakerSampleGroup, std::string_view>, 3> groupTexts{{
    {SpeakerSampleGroup::person1, "person1"},
    {SpeakerSampleGroup::person2, "person2"},
    {SpeakerSampleGroup::notSure, "notSure"},
}};
}  // namespace

std::string_view toString(SpeakerSampleGroup group) noexcept
{
    for (const auto& [value, text] : groupTexts) {
        if (value == group) return text;
    }
    return "notSure";
}

std::optional<SpeakerSampleGroup> speakerSampleGroupFromString(std::string_view text)
{
    for (const auto& [value, known] : groupTexts) {
        if (known == text) return value;
    }
    return std::nullopt;
}

std::string SpeakerClusterSplitError::userMessage() const
{
    switch (kind) {
    case Kind::detailedDataUnavailable:
        return "Detailed voice data isn't available. Re-analyze speakers before separating this voice.";
    case Kind::missingAnchor: return "Choose at least one clear sample for each person.";
    case Kind::conflictingAnchors: return "Those samples overlap the same voice fragment. Choose different samples.";
    }
    return {};
}
