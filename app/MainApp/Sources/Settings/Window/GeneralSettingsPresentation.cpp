#include "Settings/Window/GeneralSettingsPresentation.h"

#include "Support/DisplayPath.h"

namespace GeneralSettingsPresentation {

const std::array<DepthRow, 4>& depthRows()
{
    static constexpr std::array<DepthRow, 4> rows {{
        {ProcessingDepth::recordOnly, "Record only", "Save audio only. Transcribe later or on another machine.",
         "processingDepthRecordOnly"},
        {ProcessingDepth::transcript, "Transcript", "Record and transcribe speech to text.", "processingDepthTranscript"},
        {ProcessingDepth::speakers, "Transcript + speakers", "Also label who spoke.", "processingDepthSpeakers"},
        {ProcessingDepth::protocolFull, "Full summary", "Also generate the AI meeting summary.", "processingDepthProtocol"},
    }};
    return rows;
}

std::string recordOnlyBannerDetail(const std::filesystem::path& storeDir, const std::filesystem::path& home)
{
    return "Recordings stay on this computer in " + displayPath(storeDir / "recordings", home) +
        ". Nothing is transcribed, labeled or summarized.";
}

std::string exportFolderDisplay(const std::optional<std::filesystem::path>& custom,
                                const std::filesystem::path& defaultFolder, const std::filesystem::path& home)
{
    return displayPath(custom.value_or(defaultFolder), home);
}

}  // namespace GeneralSettingsPresentation

bool LaunchAtLoginRequest::shownOn(const LaunchAtLoginPresentation& presentation) const
{
    switch (m_state) {
    case State::settled:
        return presentation.isOn;
    case State::turningOn:
        return true;
    case State::turningOff:
        return false;
    }
    return presentation.isOn;
}

void LaunchAtLoginRequest::finish(const LoginItemOutcome& outcome)
{
    m_state = State::settled;
    m_status = outcome.status;
    m_failure = outcome.failure;
}
