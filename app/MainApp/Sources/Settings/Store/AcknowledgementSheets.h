#pragma once

#include <string>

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

    static const AcknowledgementSheetPresentation& recordingResponsibility();
    static const AcknowledgementSheetPresentation& callDetection();

    friend bool operator==(const AcknowledgementSheetPresentation&, const AcknowledgementSheetPresentation&) = default;
};
