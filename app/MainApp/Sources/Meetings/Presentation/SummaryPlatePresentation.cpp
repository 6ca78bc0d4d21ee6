#include "Meetings/Presentation/SummaryPlatePresentation.h"

#include <ostream>

namespace {

using Plate = SummaryPlatePresentation;
using Action = Plate::Action;

Plate failurePlate(Plate::Failure failure, bool hasSummary)
{
    switch (failure) {
    case Plate::Failure::notConfigured:
        return {Plate::Tone::attention, "Set up a summary provider in Settings.", std::nullopt,
                {Action::openSettings(Plate::SettingsRow::summaryProvider)}};
    case Plate::Failure::modelNotDownloaded:
        return {Plate::Tone::attention, "The summary model isn't downloaded yet.", std::nullopt,
                {Action::tryAgain(), Action::openSettings(Plate::SettingsRow::summaryModel)}};
    case Plate::Failure::remoteNotConfirmed:
        return {Plate::Tone::attention, "Summaries are pointed at a server you have not confirmed.",
                "Nothing is sent until you review it.", {Action::openSettings(Plate::SettingsRow::summaryProvider)}};
    case Plate::Failure::generationFailed:
        if (hasSummary) {
            return {Plate::Tone::attention, "Couldn't update the summary", "The current summary is unchanged.",
                    {Action::tryAgain()}};
        }
        return {Plate::Tone::attention, "Couldn't generate the summary", "The transcript is saved.", {Action::tryAgain()}};
    }
    return {};
}

Plate outOfDatePlate(SummaryStaleReasons reasons, const Plate::NamePair& templates, const Plate::NamePair& languages)
{
    const bool transcript = reasons.contains(SummaryStaleReasons::olderTranscript);
    const bool otherTemplate = reasons.contains(SummaryStaleReasons::otherTemplate);
    const bool otherLanguage = reasons.contains(SummaryStaleReasons::otherLanguage);
    const auto& [templateApplied, templateChosen] = templates;
    const auto& [languageApplied, languageChosen] = languages;
    Plate plate {Plate::Tone::quiet, {}, std::nullopt, {Action::update()}};
    if (transcript) {
        std::string suffix;
        if (otherTemplate && otherLanguage) {
            suffix = " and use " + templateChosen + ", in " + languageChosen;
        } else if (otherTemplate) {
            suffix = " and use " + templateChosen;
        } else if (otherLanguage) {
            suffix = " and write it in " + languageChosen;
        }
        plate.message = "The transcript changed after this summary was written";
        plate.detail = "Update it to include the changes" + suffix + ".";
    } else if (otherTemplate && otherLanguage) {
        plate.message = "This summary uses " + templateApplied + ", in " + languageApplied;
        plate.detail = "Update it to use " + templateChosen + ", in " + languageChosen + ".";
    } else if (otherLanguage) {
        plate.message = "This summary is in " + languageApplied;
        plate.detail = "Update it to write it in " + languageChosen + ".";
    } else {
        plate.message = "This summary uses the " + templateApplied + " template";
        plate.detail = "Update it to use " + templateChosen + ".";
    }
    return plate;
}

}  // namespace

std::optional<SummaryPlatePresentation> SummaryPlatePresentation::make(const Regeneration& regeneration,
                                                                       bool isProcessing, bool hasSummary,
                                                                       SummaryStaleReasons reasons,
                                                                       const NamePair& templates,
                                                                       const NamePair& languages)
{
    if (isProcessing) {
        return std::nullopt;
    }
    switch (regeneration.kind) {
    case Regeneration::Kind::generating:
        return std::nullopt;
    case Regeneration::Kind::failed:
        return failurePlate(regeneration.failure, hasSummary);
    case Regeneration::Kind::idle:
        break;
    }
    if (hasSummary && reasons.rawValue != 0) {
        return outOfDatePlate(reasons, templates, languages);
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, const SummaryPlatePresentation& plate)
{
    os << (plate.tone == SummaryPlatePresentation::Tone::attention ? "attention" : "quiet") << " \"" << plate.message
       << '"';
    if (plate.detail) {
        os << " / \"" << *plate.detail << '"';
    }
    return os << " actions=" << plate.actions.size();
}
