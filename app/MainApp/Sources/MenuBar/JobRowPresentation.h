#pragma once

// What a processing-queue row says besides its title, and its state dot's colour; and the
// queue split between the active workspace and the others.

#include "Pipeline/Queue/PipelineJob.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace JobRowPresentation {

enum class DotColor { gray, blue, purple, orange, yellow, green, red };
std::string_view toString(DotColor color) noexcept;

struct Detail {
    enum class Kind { progress, failure, warning, plain };
    Kind kind = Kind::plain;
    std::string text;
    friend bool operator==(const Detail&, const Detail&) = default;
};

DotColor color(const PipelineJob& job);
// elapsed: seconds in the current stage; average: the stage's usual seconds, when known;
// audioSeconds: the job's audio length, when the queue has it.
Detail detail(const PipelineJob& job, double elapsed, std::optional<double> average, bool isHeld,
              std::optional<double> audioSeconds);

}  // namespace JobRowPresentation

namespace QueueScopePresentation {

bool isUnfinished(JobState state) noexcept;
// The jobs of the active workspace (and those without one), in queue order.
std::vector<PipelineJob> mine(const std::vector<PipelineJob>& jobs, const WorkspaceID& active);
// "2 more waiting in Client work"; none when no other workspace has unfinished work.
std::optional<std::string> elsewhereLine(const std::vector<PipelineJob>& jobs, const WorkspaceID& active,
                                         const std::map<WorkspaceID, std::string>& names);

}  // namespace QueueScopePresentation
