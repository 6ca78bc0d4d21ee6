#pragma once

#include "Settings/Store/SettingsValueTypes.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CapabilityStatus;
enum class SummaryLimit;

// The guide's pages. The restore page stands in front of them and is no step.
enum class SetupStep { device = 0, outcome = 1, transfer = 2, microphone = 3, depth = 4 };

inline constexpr std::array<SetupStep, 5> allSetupSteps {SetupStep::device, SetupStep::outcome, SetupStep::transfer,
                                                         SetupStep::microphone, SetupStep::depth};
std::optional<SetupStep> setupStepFromRawValue(int raw) noexcept;
std::string_view toString(SetupStep step) noexcept;
std::ostream& operator<<(std::ostream& os, SetupStep step);

// The ordered pages of one run; only the two below are ever built.
struct SetupSequence {
    std::vector<SetupStep> steps;

    static SetupSequence standard();
    static SetupSequence withTransfer();

    // Index of the step's first occurrence; none when it is not in the list.
    std::optional<std::size_t> position(SetupStep step) const;

    friend bool operator==(const SetupSequence&, const SetupSequence&) = default;
};

// Texts that several pages share.
namespace SetupGuideCopy {

// "Step 3 of 5"; a step outside the sequence counts as the first.
std::string stepCounter(SetupStep step, const SetupSequence& sequence);

namespace Device {
std::string detail(CapabilityStatus status, const std::optional<std::string>& downloadSize);
// The summary row's detail, which names what is missing when summaries are unavailable.
std::string summaryDetail(CapabilityStatus status, SummaryLimit limit, const std::optional<std::string>& downloadSize);
}  // namespace Device

namespace Depth {
inline constexpr std::array<ProcessingDepth, 3> offered {ProcessingDepth::recordOnly, ProcessingDepth::speakers,
                                                         ProcessingDepth::protocolFull};
std::string title(ProcessingDepth depth);
std::string description(ProcessingDepth depth);
// With "Suggested for your computer. " in front for the suggested row.
std::string detail(ProcessingDepth depth, bool suggested);
// The download's fraction as a whole percentage, halves away from zero; 0 for a value that is
// not a finite number, and kept within 0…100.
int percent(double fraction);
std::string progressDetail(int percent, const std::string& size);
}  // namespace Depth

}  // namespace SetupGuideCopy
