#pragma once

#include "Meetings/Database/ProtocolTemplate.h"

#include <QUuid>

#include <optional>
#include <string>
#include <vector>

class PipelineQueue;

// Which template a job's summary is written from: a person's pick for the meeting, else the
// generator's classification among the templates marked for detection, else the general one.
// Every failed read counts as finding nothing, so a template is always chosen.
namespace SummaryTemplateChoice {

// The template a person picked for the job's meeting, even when it was disabled since.
std::optional<ProtocolTemplate> manuallyChosen(const PipelineQueue& queue, const QUuid& jobID);
// The detection candidates of the job's workspace; the built-in general template alone when
// there are none. Never empty.
std::vector<ProtocolTemplate> autoDetectPool(const PipelineQueue& queue, const QUuid& jobID);
ProtocolTemplate general(const std::vector<ProtocolTemplate>& pool);
// The pool's template with the classifier's answer as its id, else the general one.
ProtocolTemplate classified(const std::vector<ProtocolTemplate>& pool, const std::optional<std::string>& answer);

}  // namespace SummaryTemplateChoice
