#include "Meetings/Database/ProcessingHold.h"

#include <ostream>

std::string_view toString(ProcessingHold::Kind kind)
{
    switch (kind) {
    case ProcessingHold::Kind::vaultLocked:
        return "vaultLocked";
    case ProcessingHold::Kind::thermal:
        return "thermal";
    case ProcessingHold::Kind::lowPowerMode:
        return "lowPowerMode";
    case ProcessingHold::Kind::onBattery:
        return "onBattery";
    case ProcessingHold::Kind::lowBattery:
        return "lowBattery";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const ProcessingHold& hold)
{
    os << toString(hold.kind());
    if (hold.kind() == ProcessingHold::Kind::lowBattery) {
        os << "(percent=" << hold.percent() << ')';
    }
    return os;
}
