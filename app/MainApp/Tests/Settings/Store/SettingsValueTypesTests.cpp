#include "Settings/Store/AcknowledgementSheets.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(MicrophoneSelection, DecodesEveryStoredTextAndNeverFails)
{
    const struct {
        std::string stored;
        MicrophoneSelection expected;
    } cases[] = {
        {"none", MicrophoneSelection::none()},
        {"systemDefault", MicrophoneSelection::systemDefault()},
        {"device:BuiltInMicrophoneDevice", MicrophoneSelection::device("BuiltInMicrophoneDevice")},
        {"device:usb:1:2", MicrophoneSelection::device("usb:1:2")},  // the UID keeps its colons
        {"device: spaced ", MicrophoneSelection::device(" spaced ")},
        {"device:", MicrophoneSelection::systemDefault()},
        {"device", MicrophoneSelection::systemDefault()},
        {"Device:usb-1", MicrophoneSelection::systemDefault()},
        {"None", MicrophoneSelection::systemDefault()},
        {"", MicrophoneSelection::systemDefault()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.stored + "\"");
        const auto decoded = MicrophoneSelection::fromPersistedValue(c.stored);
        EXPECT_EQ(decoded, c.expected);
        EXPECT_EQ(MicrophoneSelection::fromPersistedValue(decoded.persistedValue()), decoded) << "writes what it reads";
    }
}

TEST(BatteryRule, EachRuleHasItsSentenceAndRawText)
{
    EXPECT_EQ(batteryRuleSummary(BatteryRule::writeUpNow),
              "Every meeting is written up as soon as the call ends, plugged in or not.");
    EXPECT_EQ(batteryRuleSummary(BatteryRule::waitIfLow),
              "Below 20%, Tallyhollow waits for the charger, then writes up on its own the moment you plug in.");
    EXPECT_EQ(batteryRuleSummary(BatteryRule::waitForPower),
              "On battery, recordings are kept in full and written up once your computer is plugged in.");
    EXPECT_EQ(fromRawValue<BatteryRule>("waitForPower"), BatteryRule::waitForPower);
    EXPECT_EQ(fromRawValue<BatteryRule>("WaitForPower"), std::nullopt);
}

TEST(SettingsEnumerations, RawTextsAreTheStoredForms)
{
    EXPECT_EQ(rawValue(ProtocolProvider::builtIn), "local_ollama");
    EXPECT_EQ(toString(ProtocolProvider::builtIn), "builtIn");
    EXPECT_EQ(fromRawValue<ProtocolProvider>("builtIn"), std::nullopt);
    EXPECT_EQ(rawValue(AskProvider::openAICompatible), "openai_compatible");
    EXPECT_EQ(fromRawValue<AskProvider>("openAICompatible"), std::nullopt);
    EXPECT_EQ(rawValue(RecordingsThenAction::deleteAudio), "delete");
    EXPECT_EQ(candidateMode(DiarizerMode::sortformer), DiarizerMode::offline);
    EXPECT_EQ(processingDepthFromRawValue(3), ProcessingDepth::protocolFull);
    EXPECT_EQ(processingDepthFromRawValue(4), std::nullopt);
    EXPECT_EQ(processingDepthFromRawValue(-1), std::nullopt);
}

TEST(SupportedLanguage, CodesAndNamesMatchExactly)
{
    EXPECT_EQ(supportedLanguages.size(), 25u);
    EXPECT_EQ(supportedLanguageFromCode("uk"), SupportedLanguage::ukrainian);
    EXPECT_EQ(supportedLanguageFromName("Maltese"), SupportedLanguage::maltese);
    for (const char* text : {"EN", "en-US", "English", "", "ja"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(supportedLanguageFromCode(text), std::nullopt);
    }
    for (const char* text : {"english", "en", "Japanese", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(supportedLanguageFromName(text), std::nullopt);
    }
}

TEST(AcknowledgementSheets, KeepTheWordsTheUserAgreesTo)
{
    const auto& responsibility = AcknowledgementSheetPresentation::recordingResponsibility();
    EXPECT_EQ(responsibility,
              (AcknowledgementSheetPresentation{
                  "Before you record",
                  "I am responsible for recording lawfully and for any required participant notice or consent.",
                  "The date you agree, and the version of this text, are saved on this computer.", "Cancel", "Continue",
                  "recordingResponsibilityAckToggle", "recordingResponsibilityCancelButton",
                  "recordingResponsibilityConfirmButton",
                  {"**Recording laws vary.** They differ by country and can depend on where each participant is located, "
                   "on contracts, workplace policy, and the platform's own rules.",
                   "Before recording, it is your job to tell participants and to get any notice, permission, or consent the "
                   "law requires. Tallyhollow cannot know whether a specific recording is lawful."}}));
    EXPECT_EQ(AcknowledgementSheetPresentation::callDetection(),
              (AcknowledgementSheetPresentation{
                  "Start Call Detection",
                  "I accept responsibility for notice and consent for every automatically started recording.",
                  "The date you agree, and the version of this text, are saved on this computer.", "Cancel", "Turn On",
                  "callDetectionAckToggle", "callDetectionAckCancelButton", "callDetectionAckConfirmButton",
                  {"**Recording can start on its own.** With Call Detection on, Tallyhollow starts recording when another "
                   "app uses the microphone, without another action from you.",
                   "Tallyhollow does not notify the other participants. Before each recording begins, you are responsible "
                   "for any notice and consent the law requires."}}));
}

}  // namespace
