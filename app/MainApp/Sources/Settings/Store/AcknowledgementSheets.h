#pragma once

#include <string>
#include <vector>

// The words of the two one-time acknowledgement sheets, exactly as the user agrees to them.
// A change of wording needs a new text version in the record it grants.
struct AcknowledgementSheetPresentation {
    std::string title;
    std::string acknowledgement;  // the check box, off when the sheet opens
    std::string note;
    std::string cancelTitle;
    std::string confirmTitle;
    // Accessibility identifiers of the check box and the two buttons.
    std::string toggleID;
    std::string cancelID;
    std::string confirmID;
    // The explanation, one paragraph each; inline Markdown (bold words, links).
    std::vector<std::string> paragraphs;

    static const AcknowledgementSheetPresentation& recordingResponsibility();
    static const AcknowledgementSheetPresentation& callDetection();
    // Recognising saved voices across meetings; its text version is 4.
    static const AcknowledgementSheetPresentation& speakerRecognition();

    friend bool operator==(const AcknowledgementSheetPresentation&, const AcknowledgementSheetPresentation&) = default;
};

// The notice the user can send to the other participants before a recorded meeting.
namespace ParticipantNoticeCopy {
const std::vector<std::string>& paragraphs();
// The paragraphs with one blank line between them: exactly what is copied.
const std::string& noticeText();
}  // namespace ParticipantNoticeCopy
