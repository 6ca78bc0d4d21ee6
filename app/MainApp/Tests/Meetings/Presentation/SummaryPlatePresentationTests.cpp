#include "Meetings/Presentation/SummaryPlatePresentation.h"

#include <gtest/gtest.h>

namespace {

using Plate = SummaryPlatePresentation;
using Action = Plate::Action;
using Regeneration = Plate::Regeneration;

const Plate::NamePair templates {"Standard", "Action items"};
const Plate::NamePair languages {"English", "German"};

SummaryStaleReasons reasons(std::int64_t raw)
{
    return {raw};
}

TEST(SummaryPlatePresentation, WhichNoticeStands)
{
    const auto failed = Regeneration::failed(Plate::Failure::generationFailed);
    struct Case {
        const char* name;
        Regeneration regeneration;
        bool processing, hasSummary;
        std::int64_t reasons;
        bool shown;
        const char* message;
    };
    const Case cases[] = {
        {"processing hides a failure", failed, true, true, 1, false, ""},
        {"generating hides staleness", Regeneration::generating(), false, true, 7, false, ""},
        {"failure beats staleness", failed, false, true, 1, true, "Couldn't update the summary"},
        {"idle, stale, no summary", Regeneration::idle(), false, false, 1, false, ""},
        {"idle, summary, not stale", Regeneration::idle(), false, true, 0, false, ""},
        {"idle, summary, stale", Regeneration::idle(), false, true, 1, true,
         "The transcript changed after this summary was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plate = Plate::make(c.regeneration, c.processing, c.hasSummary, reasons(c.reasons), templates,
                                       languages);
        ASSERT_EQ(plate.has_value(), c.shown);
        if (plate) {
            EXPECT_EQ(plate->message, c.message);
        }
    }
}

TEST(SummaryPlatePresentation, FailureNotices)
{
    const auto provider = Action::openSettings(Plate::SettingsRow::summaryProvider);
    struct Case {
        Plate::Failure failure;
        bool hasSummary;
        Plate plate;
    };
    const Case cases[] = {
        {Plate::Failure::notConfigured, false,
         {Plate::Tone::attention, "Set up a summary provider in Settings.", std::nullopt, {provider}}},
        {Plate::Failure::modelNotDownloaded, true,
         {Plate::Tone::attention, "The summary model isn't downloaded yet.", std::nullopt,
          {Action::tryAgain(), Action::openSettings(Plate::SettingsRow::summaryModel)}}},
        {Plate::Failure::remoteNotConfirmed, false,
         {Plate::Tone::attention, "Summaries are pointed at a server you have not confirmed.",
          "Nothing is sent until you review it.", {provider}}},
        {Plate::Failure::generationFailed, false,
         {Plate::Tone::attention, "Couldn't generate the summary", "The transcript is saved.", {Action::tryAgain()}}},
        {Plate::Failure::generationFailed, true,
         {Plate::Tone::attention, "Couldn't update the summary", "The current summary is unchanged.",
          {Action::tryAgain()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plate.message);
        for (const bool stale : {false, true}) {
            EXPECT_EQ(Plate::make(Regeneration::failed(c.failure), false, c.hasSummary, reasons(stale ? 7 : 0),
                                  templates, languages),
                      c.plate);
        }
    }
    // Only a failed generation tells the two apart.
    EXPECT_EQ(Plate::make(Regeneration::failed(Plate::Failure::notConfigured), false, true, reasons(0), templates,
                          languages)->message,
              "Set up a summary provider in Settings.");
}

TEST(SummaryPlatePresentation, OutOfDateWording)
{
    struct Case {
        std::int64_t reasons;
        const char* message;
        const char* detail;
    };
    const Case cases[] = {
        {1, "The transcript changed after this summary was written", "Update it to include the changes."},
        {1 | 2, "The transcript changed after this summary was written",
         "Update it to include the changes and use Action items."},
        {1 | 4, "The transcript changed after this summary was written",
         "Update it to include the changes and write it in German."},
        {1 | 2 | 4, "The transcript changed after this summary was written",
         "Update it to include the changes and use Action items, in German."},
        {2 | 4, "This summary uses Standard, in English", "Update it to use Action items, in German."},
        {4, "This summary is in English", "Update it to write it in German."},
        {2, "This summary uses the Standard template", "Update it to use Action items."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reasons);
        const auto plate = Plate::make(Regeneration::idle(), false, true, reasons(c.reasons), templates, languages);
        ASSERT_TRUE(plate);
        EXPECT_EQ(*plate, (Plate {Plate::Tone::quiet, c.message, std::string(c.detail), {Action::update()}}));
    }
}

}  // namespace
