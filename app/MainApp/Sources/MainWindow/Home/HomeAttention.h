#pragma once

#include "Meetings/Database/MeetingRecord.h"

#include <string>
#include <variant>
#include <vector>

// The meetings that want something from the user, failures first, then missing steps, then
// warnings; newest first within each group.
namespace HomeAttention {

struct Reason {
    std::variant<MeetingStageLadder::Step, std::string> value;  // a headline step, or the first warning

    bool isStep() const { return std::holds_alternative<MeetingStageLadder::Step>(value); }
    // 0 a failed step, 1 any other step, 2 a warning.
    int group() const;
    // "Stopped at transcript", "No summary yet", or the warning itself.
    std::string label() const;
    friend bool operator==(const Reason&, const Reason&) = default;
};

struct Item {
    MeetingRecord record;
    Reason reason;
    const std::string& id() const { return record.slug; }
    friend bool operator==(const Item&, const Item&) = default;
};

std::vector<Item> items(const std::vector<MeetingRecord>& meetings);

}  // namespace HomeAttention
