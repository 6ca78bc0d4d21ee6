#include "Meetings/Presentation/ProcessingHoldPresentation.h"

namespace ProcessingHoldPresentation {

namespace {

std::string condition(const ProcessingHold& hold)
{
    switch (hold.kind()) {
    case ProcessingHold::Kind::lowBattery:
    case ProcessingHold::Kind::onBattery:
        return "your computer is plugged in";
    case ProcessingHold::Kind::lowPowerMode:
        return "it turns off";
    case ProcessingHold::Kind::thermal:
        return "it cools down";
    case ProcessingHold::Kind::vaultLocked:
        return "they are unlocked";
    }
    return {};
}

std::string_view statusLineEnding(const ProcessingHold& hold)
{
    switch (hold.kind()) {
    case ProcessingHold::Kind::lowBattery:
    case ProcessingHold::Kind::onBattery: return "writes up when plugged in";
    case ProcessingHold::Kind::lowPowerMode: return "waits for it to turn off";
    case ProcessingHold::Kind::thermal: return "continues when it cools down";
    case ProcessingHold::Kind::vaultLocked: return "writes up when unlocked";
    }
    return {};
}

constexpr std::string_view dot = " \xC2\xB7 ";

}  // namespace

std::string statusTitle(const ProcessingHold& hold)
{
    switch (hold.kind()) {
    case ProcessingHold::Kind::lowBattery:
        return "Battery is at " + std::to_string(hold.percent()) + "%";
    case ProcessingHold::Kind::onBattery:
        return "Waiting for power";
    case ProcessingHold::Kind::lowPowerMode:
        return "Power Saver is on";
    case ProcessingHold::Kind::thermal:
        return "Computer is running hot";
    case ProcessingHold::Kind::vaultLocked:
        return "Your meetings are locked";
    }
    return {};
}

std::string ladderDetail(const ProcessingHold& hold)
{
    const bool offersNow = hold.kind() != ProcessingHold::Kind::vaultLocked;
    return statusTitle(hold) + ". Runs on its own once " + condition(hold) + (offersNow ? ", or now." : ".");
}

std::string statusLine(const ProcessingHold& hold)
{
    return statusTitle(hold) + std::string(dot) + std::string(statusLineEnding(hold));
}

std::string bannerTitle(const ProcessingHold& hold)
{
    // Only being on battery reads differently from the status title.
    return hold.kind() == ProcessingHold::Kind::onBattery ? std::string("Writing up waits for power") : statusTitle(hold);
}

std::string bannerBody(const ProcessingHold& hold, int count)
{
    std::string body = count == 1 ? std::string("1 meeting is saved and will")
                                  : std::to_string(count) + " meetings are saved and will";
    switch (hold.kind()) {
    case ProcessingHold::Kind::lowBattery:
    case ProcessingHold::Kind::onBattery: return body + " be written up when your computer is plugged in.";
    case ProcessingHold::Kind::lowPowerMode: return body + " be written up when Power Saver turns off.";
    case ProcessingHold::Kind::thermal: return body + " continue when your computer cools down.";
    case ProcessingHold::Kind::vaultLocked: return body + " be written up when your meetings are unlocked.";
    }
    return body;
}

std::string detail(const std::string& jobTitle, int othersHeld, std::optional<JobState> heldStage)
{
    const std::string name = jobTitle.empty() ? std::string("Meeting") : jobTitle;
    // A job paused between stages says where; the count of the others is left out then.
    if (heldStage == JobState::transcribing) {
        return name + std::string(dot) + "paused after transcript";
    }
    if (heldStage == JobState::diarizing) {
        return name + std::string(dot) + "paused after speakers";
    }
    if (othersHeld < 1) {
        return name;
    }
    return name + std::string(dot) + std::to_string(othersHeld) + " more";
}

}  // namespace ProcessingHoldPresentation
