#include "Pipeline/Stages/PipelineStageTypes.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Support/JsonEncoding.h"

#include <QString>

#include <algorithm>
#include <cctype>

JobContext JobContext::from(const PipelineJob& job)
{
    JobContext context;
    context.jobID = job.id;
    context.shortID = shortIDOf(job.id);
    context.title = job.meetingTitle;
    context.mixPath = job.mixPath;
    context.appPath = job.appPath;
    context.micPath = job.micPath;
    context.micDelay = job.micDelay;
    context.slug = targetSlug(job);
    context.workspace = job.workspaceID.value_or(WorkspaceID::personal());
    return context;
}

bool sameUnicodeText(std::string_view a, std::string_view b)
{
    if (a == b) {
        return true;
    }
    const auto nfc = [](std::string_view text) {
        return QString::fromUtf8(text.data(), qsizetype(text.size())).normalized(QString::NormalizationForm_C);
    };
    return nfc(a) == nfc(b);
}

std::string JobContext::shortIDOf(const QUuid& jobID)
{
    auto text = jsonenc::formatUuid(jobID);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text.substr(0, 8);
}

std::string userMessage(PipelineError error)
{
    switch (error) {
    case PipelineError::missingMixPath:
        return "Single-source job missing mixPath";
    case PipelineError::noMixAudioForDiarization:
        return "No mix audio available for diarization";
    }
    return {};
}

namespace TranscriptLines {

std::string workFolderName(const QUuid& jobID)
{
    auto text = jsonenc::formatUuid(jobID);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return "pipeline_" + text;
}

std::string lineSafeSpeaker(std::string_view speaker)
{
    std::string result;
    result.reserve(speaker.size());
    for (std::size_t i = 0; i < speaker.size(); ++i) {
        const char c = speaker[i];
        if (c == '\r' && i + 1 < speaker.size() && speaker[i + 1] == '\n') {
            continue;  // one space for a CR LF pair
        }
        if (c == '\n' || c == '\r') {
            result += ' ';
        } else if (c == ':' && i + 1 < speaker.size() && speaker[i + 1] == ' ') {
            result += ':';
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

std::string line(const TimestampedSegment& segment)
{
    return TranscriptTurnRenderer::render(segment.start, lineSafeSpeaker(segment.speaker), segment.text);
}

std::string render(std::span<const TimestampedSegment> segments)
{
    std::string transcript;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            transcript += '\n';
        }
        transcript += line(segments[i]);
    }
    return transcript;
}

}  // namespace TranscriptLines
