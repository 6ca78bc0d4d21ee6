#include "Settings/Store/AcknowledgementSheets.h"

#include <numeric>

namespace {

constexpr std::string_view product = "Tallyhollow";

std::string joined(std::string_view before, std::string_view after)
{
    return std::string(before) + std::string(product) + std::string(after);
}

constexpr const char* savedNote = "The date you agree, and the version of this text, are saved on this computer.";

}  // namespace

const AcknowledgementSheetPresentation& AcknowledgementSheetPresentation::recordingResponsibility()
{
    static const AcknowledgementSheetPresentation sheet{
        "Before you record",
        "I am responsible for recording lawfully and for any required participant notice or consent.",
        savedNote,
        "Cancel",
        "Continue",
        "recordingResponsibilityAckToggle",
        "recordingResponsibilityCancelButton",
        "recordingResponsibilityConfirmButton",
        {
            "**Recording laws vary.** They differ by country and can depend on where each participant is located, on "
            "contracts, workplace policy, and the platform's own rules.",
            joined("Before recording, it is your job to tell participants and to get any notice, permission, or consent "
                   "the law requires. ",
                   " cannot know whether a specific recording is lawful."),
        },
    };
    return sheet;
}

const AcknowledgementSheetPresentation& AcknowledgementSheetPresentation::callDetection()
{
    static const AcknowledgementSheetPresentation sheet{
        "Start Call Detection",
        "I accept responsibility for notice and consent for every automatically started recording.",
        savedNote,
        "Cancel",
        "Turn On",
        "callDetectionAckToggle",
        "callDetectionAckCancelButton",
        "callDetectionAckConfirmButton",
        {
            joined("**Recording can start on its own.** With Call Detection on, ",
                   " starts recording when another app uses the microphone, without another action from you."),
            joined("", " does not notify the other participants. Before each recording begins, you are responsible for "
                       "any notice and consent the law requires."),
        },
    };
    return sheet;
}

const AcknowledgementSheetPresentation& AcknowledgementSheetPresentation::speakerRecognition()
{
    static const AcknowledgementSheetPresentation sheet{
        "Recognize people across meetings",
        "I will ask the people whose voices this saves.",
        savedNote,
        "Cancel",
        "Turn On",
        "speakerRecognitionAckToggle",
        "speakerRecognitionCancelButton",
        "speakerRecognitionConfirmButton",
        {
            "**This never leaves your computer.** No servers, no cloud, no AI service. Nothing about a voice is uploaded, "
            "and none of it is included when you export a meeting. The models that measure a voice run here, on this "
            "computer. It is saved in this app's own storage, in a file only your user account can open, and you can "
            "delete any of it from People whenever you want.",
            "Here is what gets saved. When you put a name to a voice, the app keeps a short record of how that person "
            "sounds, so it can label them automatically next time. It keeps nothing of what was said, only how the voice "
            "sounded. Records you stop using are deleted on their own after 90 days.",
            "One thing you should know. A record of how someone sounds is treated in law as biometric data, like a "
            "fingerprint. The [GDPR](https://gdpr-info.eu/art-9-gdpr/) puts it in its most protected category, and in "
            "Illinois, [BIPA](https://www.ilga.gov/legislation/ilcs/ilcs3.asp?ActID=3004&ChapterID=57) sets damages for "
            "each person whose voiceprint is kept without written permission. That permission has to come from the "
            "people you record, and this app has no way to ask them. Only you can.",
            "How you will be asked. Turning this on does not start saving voices by itself. The first time you name "
            "someone new, the app asks whether to keep a record of how they sound, one person at a time, and saves "
            "nothing for anyone you leave unchecked.",
        },
    };
    return sheet;
}

namespace ParticipantNoticeCopy {

const std::vector<std::string>& paragraphs()
{
    static const std::vector<std::string> texts {
        joined("This meeting is recorded with ", ", an app on the organizer's computer."),
        "What is recorded. The audio of this call and the organizer's microphone, transcribed into notes.",
        // Not "stays on the organizer's computer": a storage destination or an AI service may hold it too.
        "Where it goes. The recording and transcript are kept by the organizer, on their computer or in storage they "
        "chose. If the organizer connected an AI service, parts of the transcript may be sent to it for summaries.",
        "Saved voices. Only if the organizer turned this on, a short record of how you sound may be kept to label you "
        "in later meetings. You can ask them to delete it.",
        "How long. Until the organizer deletes the meeting.",
        "Questions. Ask the organizer, or ask them not to record you.",
    };
    return texts;
}

const std::string& noticeText()
{
    static const std::string text = [] {
        std::string all;
        for (const std::string& paragraph : paragraphs()) {
            all += all.empty() ? paragraph : "\n\n" + paragraph;
        }
        return all;
    }();
    return text;
}

}  // namespace ParticipantNoticeCopy
