#include "SetupWizard/SetupSteps.h"

#include "SetupWizard/DeviceVerdict.h"

#include <algorithm>
#include <cmath>
#include <ostream>

std::optional<SetupStep> setupStepFromRawValue(int raw) noexcept
{
    if (raw < 0 || raw >= int(allSetupSteps.size())) {
        return std::nullopt;
    }
    return static_cast<SetupStep>(raw);
}

std::string_view toString(SetupStep step) noexcept
{
    switch (step) {
    case SetupStep::device:
        return "device";
    case SetupStep::outcome:
        return "outcome";
    case SetupStep::transfer:
        return "transfer";
    case SetupStep::microphone:
        return "microphone";
    case SetupStep::depth:
        return "depth";
    }
    return "device";
}

std::ostream& operator<<(std::ostream& os, SetupStep step)
{
    return os << toString(step);
}

SetupSequence SetupSequence::standard()
{
    return {{SetupStep::device, SetupStep::outcome, SetupStep::microphone, SetupStep::depth}};
}

SetupSequence SetupSequence::withTransfer()
{
    return {{SetupStep::device, SetupStep::outcome, SetupStep::transfer, SetupStep::microphone, SetupStep::depth}};
}

std::optional<std::size_t> SetupSequence::position(SetupStep step) const
{
    const auto found = std::find(steps.begin(), steps.end(), step);
    if (found == steps.end()) {
        return std::nullopt;
    }
    return std::size_t(found - steps.begin());
}

namespace SetupGuideCopy {

std::string stepCounter(SetupStep step, const SetupSequence& sequence)
{
    const std::size_t shown = sequence.position(step).value_or(0) + 1;
    return "Step " + std::to_string(shown) + " of " + std::to_string(sequence.steps.size());
}

namespace Device {
std::string detail(CapabilityStatus status, const std::optional<std::string>& downloadSize)
{
    switch (status) {
    case CapabilityStatus::ready:
        return "Ready now";
    case CapabilityStatus::afterDownload:
        return downloadSize ? "Works well here, after a one-time " + *downloadSize + " download"
                            : "Works well here, after a one-time download";
    case CapabilityStatus::tight:
        return "Works, but slowly on this computer";
    case CapabilityStatus::unavailable:
        return "Needs more memory than this computer has";
    }
    return {};
}

std::string summaryDetail(CapabilityStatus status, SummaryLimit limit, const std::optional<std::string>& downloadSize)
{
    if (status == CapabilityStatus::unavailable) {
        switch (limit) {
        case SummaryLimit::disk:
            return "Needs more free disk space than this computer has";
        case SummaryLimit::noModel:
            return "No on-device model in this version; choose a language model in Settings";
        case SummaryLimit::none:
        case SummaryLimit::memory:
            break;
        }
    }
    return detail(status, downloadSize);
}
}  // namespace Device

namespace Depth {
std::string title(ProcessingDepth depth)
{
    switch (depth) {
    case ProcessingDepth::recordOnly:
        return "Just record";
    case ProcessingDepth::transcript:
    case ProcessingDepth::speakers:
        return "Record and write it down";
    case ProcessingDepth::protocolFull:
        return "Record, write it down, and summarize it";
    }
    return {};
}

std::string description(ProcessingDepth depth)
{
    switch (depth) {
    case ProcessingDepth::recordOnly:
        return "Keeps the audio and nothing else.";
    case ProcessingDepth::transcript:
    case ProcessingDepth::speakers:
        return "You get the conversation in writing, line by line.";
    case ProcessingDepth::protocolFull:
        return "Also gives you the decisions and the tasks.";
    }
    return {};
}

std::string detail(ProcessingDepth depth, bool suggested)
{
    return suggested ? "Suggested for your computer. " + description(depth) : description(depth);
}

int percent(double fraction)
{
    if (!std::isfinite(fraction)) {
        return 0;
    }
    return int(std::clamp(std::round(fraction * 100.0), 0.0, 100.0));
}

std::string progressDetail(int percent, const std::string& size)
{
    return std::to_string(percent) + "% of " + size + " \u00B7 continues in the background";
}
}  // namespace Depth

}  // namespace SetupGuideCopy
