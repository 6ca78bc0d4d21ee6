#include "Naming/UI/SpeakerNamingWindowModel.h"

#include "Naming/SpeakerNamingSession.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"

SpeakerNamingWindowModel::SpeakerNamingWindowModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (AppSettings* settings = m_services.settings) {
        connect(settings, &AppSettings::speakerRecognitionEnabledChanged, this, &SpeakerNamingWindowModel::refresh);
        connect(settings, &AppSettings::speakerRecognitionConsentChanged, this, &SpeakerNamingWindowModel::refresh);
    }
    setQueue(m_services.queue);
}

SpeakerNamingWindowModel::~SpeakerNamingWindowModel() = default;

void SpeakerNamingWindowModel::setQueue(PipelineQueue* next)
{
    for (QObject* old : {static_cast<QObject*>(m_queue.data()), m_connectedSession.data()}) {
        if (old) {
            disconnect(old, nullptr, this, nullptr);
        }
    }
    m_queue = next;
    m_connectedSession = nullptr;
    if (next) {
        connect(next, &PipelineQueue::jobsChanged, this, &SpeakerNamingWindowModel::refresh);
        connect(next, &PipelineQueue::knownSpeakerNamesChanged, this, &SpeakerNamingWindowModel::refresh);
        if (SpeakerNamingSession* naming = session()) {
            m_connectedSession = naming;
            connect(naming, &SpeakerNamingSession::namingDataChanged, this, &SpeakerNamingWindowModel::refresh);
            connect(naming, &SpeakerNamingSession::reviewSaveErrorsChanged, this, &SpeakerNamingWindowModel::refresh);
        }
    }
    refresh();
}

SpeakerNamingSession* SpeakerNamingWindowModel::session() const
{
    return queue() ? dynamic_cast<SpeakerNamingSession*>(queue()->naming()) : nullptr;
}

int SpeakerNamingWindowModel::selectedIndex() const
{
    const auto selected = m_services.selectedJobID ? m_services.selectedJobID() : std::nullopt;
    for (std::size_t i = 0; i < m_jobIDs.size(); ++i) {
        if (selected == m_jobIDs[i]) {
            return int(i);
        }
    }
    return m_jobIDs.empty() ? -1 : 0;
}

void SpeakerNamingWindowModel::selectIndex(int index)
{
    if (index >= 0 && std::size_t(index) < m_jobIDs.size() && m_services.selectJob) {
        m_services.selectJob(m_jobIDs[std::size_t(index)]);
    }
}

void SpeakerNamingWindowModel::windowAppeared()
{
    if (m_jobIDs.empty() && m_services.closeWindow) {
        m_services.closeWindow();
    }
}

void SpeakerNamingWindowModel::refresh()
{
    PipelineQueue* pipeline = queue();
    m_jobIDs.clear();
    m_jobTitles.clear();
    if (pipeline) {
        for (const auto& job : pipeline->pendingSpeakerNamingJobs()) {
            m_jobIDs.push_back(job.id);
            m_jobTitles.push_back(QString::fromStdString(job.meetingTitle));
        }
    }
    // The window closes itself when the last waiting job stops waiting.
    const bool waiting = !m_jobIDs.empty();
    const bool emptied = m_hadWaitingJobs && !waiting;
    m_hadWaitingJobs = waiting;

    const auto selected = m_services.selectedJobID ? m_services.selectedJobID() : std::nullopt;
    const auto data = pipeline ? pipeline->speakerNamingData(selected) : std::nullopt;
    if (!data) {
        m_shownJob.reset();
    } else {
        SpeakerNamingDialogInputs inputs;
        inputs.data = *data;
        inputs.knownSpeakerNames = pipeline->knownSpeakerNames();
        inputs.supportsReanalysis = true;
        inputs.reviewContext = SpeakerReviewContext::initialNaming();
        if (AppSettings* settings = m_services.settings) {
            inputs.profilesActive = settings->speakerRecognitionConsent().allowsRecognition(settings->speakerRecognitionEnabled());
        }
        if (const SpeakerNamingSession* naming = session()) {
            if (const auto error = naming->reviewSaveErrors().find(data->jobID); error != naming->reviewSaveErrors().end()) {
                inputs.saveError = error->second;
            }
        }
        inputs.gracePeriod = m_services.gracePeriod;
        m_shownJob = data->jobID;
        if (!m_dialog) {
            SpeakerNamingDialogModel::Presenter presenter = m_services.playback;
            presenter.onDraftChange = [this](const std::map<std::string, std::string>& names) {
                if (SpeakerNamingSession* naming = session(); naming && m_shownJob) {
                    naming->saveDraftNames(*m_shownJob, names);
                }
            };
            presenter.onComplete = [this](SpeakerNamingResult result) {
                if (m_shownJob) {
                    complete(*m_shownJob, std::move(result));
                }
            };
            presenter.onOpenSettings = m_services.openSettings;
            m_dialog = std::make_unique<SpeakerNamingDialogModel>(std::move(inputs), std::move(presenter));
        } else {
            m_dialog->setInputs(std::move(inputs));
        }
    }
    Q_EMIT changed();
    if (emptied && m_services.closeWindow) {
        m_services.closeWindow();
    }
}

QCoro::Task<void> SpeakerNamingWindowModel::complete(QUuid jobID, SpeakerNamingResult result)
{
    QPointer<SpeakerNamingWindowModel> self(this);
    SpeakerNamingSession* naming = session();
    if (!naming) {
        co_return;
    }
    const bool leaves = result.kind == SpeakerNamingResult::Kind::confirmed || result.kind == SpeakerNamingResult::Kind::skipped;
    auto completing = naming->completeSpeakerNaming(jobID, std::move(result));
    co_await std::move(completing);
    if (!self || !leaves || !queue()) {
        co_return;
    }
    // On to the next job that waits, or close.
    std::optional<QUuid> next;
    for (const auto& job : queue()->pendingSpeakerNamingJobs()) {
        if (job.id != jobID) {
            next = job.id;
            break;
        }
    }
    if (next) {
        if (m_services.selectJob) {
            m_services.selectJob(next);
        }
        refresh();
    } else if (m_services.closeWindow) {
        m_services.closeWindow();
    }
}
