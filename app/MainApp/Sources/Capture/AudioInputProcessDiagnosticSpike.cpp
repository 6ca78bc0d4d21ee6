#include "Capture/AudioInputProcessDiagnosticSpike.h"

#include "Support/Logging.h"

TALLYHOLLOW_LOG(lcAudioInputProcessSpike, "AudioInputProcessSpike")

AudioInputProcessDiagnosticSpike::AudioInputProcessDiagnosticSpike(Sink sink,
                                                                   std::unique_ptr<AudioProcessMonitorBackend> backend)
    : m_monitor("com.tallyhollow.audio-input-process-monitor", std::move(sink), inputPollInterval, std::move(backend))
{
}

void AudioInputProcessDiagnosticSpike::start(std::function<void(const AudioProcessEvent&)> handler)
{
    m_monitor.start(std::move(handler));
}

void AudioInputProcessDiagnosticSpike::stop() { m_monitor.stop(); }

void AudioInputProcessDiagnosticSpike::logToConsole(const AudioProcessMonitorDiagnosticRecord& record)
{
    qCInfo(lcAudioInputProcessSpike).noquote() << QString::fromStdString(record.logLine());
}
