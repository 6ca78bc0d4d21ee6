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
    return statusTitle(hold) + " \xC2\xB7 Continues once " + condition(hold);
}

}  // namespace ProcessingHoldPresentation
