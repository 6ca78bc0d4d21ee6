#pragma once

#include <iosfwd>
#include <string_view>

// Why processing waits. Only the value: deciding it from the power facts belongs to the
// power service. Compared whole, the battery percentage included.
class ProcessingHold {
public:
    enum class Kind { vaultLocked, thermal, lowPowerMode, onBattery, lowBattery };

    static constexpr ProcessingHold vaultLocked() { return ProcessingHold(Kind::vaultLocked, 0); }
    static constexpr ProcessingHold thermal() { return ProcessingHold(Kind::thermal, 0); }
    static constexpr ProcessingHold lowPowerMode() { return ProcessingHold(Kind::lowPowerMode, 0); }
    static constexpr ProcessingHold onBattery() { return ProcessingHold(Kind::onBattery, 0); }
    static constexpr ProcessingHold lowBattery(int percent) { return ProcessingHold(Kind::lowBattery, percent); }

    constexpr Kind kind() const noexcept { return m_kind; }
    // Only meaningful for lowBattery.
    constexpr int percent() const noexcept { return m_percent; }

    friend constexpr bool operator==(const ProcessingHold&, const ProcessingHold&) = default;

private:
    constexpr ProcessingHold(Kind kind, int percent)
        : m_kind(kind)
        , m_percent(percent)
    {
    }

    Kind m_kind;
    int m_percent;
};

std::string_view toString(ProcessingHold::Kind kind);
// "lowBattery(percent=12)" or the case name.
std::ostream& operator<<(std::ostream& os, const ProcessingHold& hold);
