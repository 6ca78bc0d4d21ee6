#pragma once

#include "Meetings/Database/MeetingRecord.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// What a document tab shows in place of missing content.
struct MeetingDocumentPlaceholder {
    struct Action {
        std::string title;
        MeetingStage stage = MeetingStage::transcript;
        friend bool operator==(const Action&, const Action&) = default;
    };

    std::string title;
    std::string systemImage;  // symbol name; the view maps it to an icon
    std::string message;
    std::optional<Action> action;

    friend bool operator==(const MeetingDocumentPlaceholder&, const MeetingDocumentPlaceholder&) = default;
};

std::ostream& operator<<(std::ostream& os, const MeetingDocumentPlaceholder& placeholder);

// Whether the Summary and Transcript tabs need a placeholder, decided from the record alone.
namespace MeetingDocumentTabs {

std::optional<MeetingDocumentPlaceholder> transcriptPlaceholder(const MeetingRecord& record);
std::optional<MeetingDocumentPlaceholder> summaryPlaceholder(const MeetingRecord& record, std::string_view templateName);

}  // namespace MeetingDocumentTabs
