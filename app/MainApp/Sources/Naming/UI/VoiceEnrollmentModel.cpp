#include "Naming/UI/VoiceEnrollmentModel.h"

#include "Diarization/DiarizationProvider.h"
#include "Naming/UI/PeopleListRules.h"
#include "Support/FileSystem.h"

#include <QLoggingCategory>

#include <system_error>

Q_LOGGING_CATEGORY(lcEnrollment, "com.tallyhollow.SpeakerNamingView")

VoiceEnrollmentModel::VoiceEnrollmentModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
{
    if (!m_inputs.clock) {
        m_inputs.clock = [] { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
    }
    m_elapsedTimer.setInterval(500);
    m_elapsedTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_elapsedTimer, &QTimer::timeout, this, [this] {
        if (m_diarizeStart) {
            m_elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_diarizeStart).count();
            Q_EMIT elapsedChanged();
        }
    });
}

VoiceEnrollmentModel::~VoiceEnrollmentModel()
{
    ++m_generation;  // a run in progress ends without showing anything
    m_running.cancel();
}

VoiceEnrollmentModel::Stage VoiceEnrollmentModel::stage() const noexcept
{
    switch (m_stage.kind) {
    case VoiceEnrollmentLogic::Stage::Kind::diarizing:
        return Stage::Diarizing;
    case VoiceEnrollmentLogic::Stage::Kind::naming:
        return Stage::Naming;
    case VoiceEnrollmentLogic::Stage::Kind::error:
        return Stage::Error;
    case VoiceEnrollmentLogic::Stage::Kind::pickFile:
        return Stage::PickFile;
    }
    return Stage::PickFile;
}

QString VoiceEnrollmentModel::diarizingTitle() const
{
    return QStringLiteral("Identifying speakers in %1\u2026").arg(QString::fromStdString(m_stage.url.filename().string()));
}

QString VoiceEnrollmentModel::elapsedText() const
{
    return QStringLiteral("%1 s elapsed").arg(QString::number(m_elapsed, 'f', 0));
}

QString VoiceEnrollmentModel::foundCaption() const
{
    if (!m_stage.payload) {
        return {};
    }
    return QString::fromStdString(PeopleListRules::foundSpeakersCaption(m_stage.payload->speakerCount,
                                                              m_stage.payload->url.filename().string()));
}

QString VoiceEnrollmentModel::errorMessage() const { return QString::fromStdString(m_stage.message); }

QUrl VoiceEnrollmentModel::recordingsFolder() const
{
    const std::filesystem::path folder = m_inputs.audioStore.recordingsDir();
    (void)ensurePrivateFolder(folder);  // best effort: the dialog still opens where it can
    return QUrl::fromLocalFile(QString::fromStdString(folder.string()));
}

void VoiceEnrollmentModel::chooseFile(const QUrl& url)
{
    if (!url.isLocalFile()) {
        return;  // nothing chosen, or not a file
    }
    startDiarization(url.toLocalFile().toStdString(), SpeakerCountConstraint::automatic());
}

void VoiceEnrollmentModel::tryAgain() { setStage(VoiceEnrollmentLogic::Stage::pickFile()); }

void VoiceEnrollmentModel::close()
{
    ++m_generation;
    m_running.cancel();
    stopElapsed();
    if (m_inputs.onClose) {
        m_inputs.onClose();
    }
}

void VoiceEnrollmentModel::setStage(VoiceEnrollmentLogic::Stage stage)
{
    m_stage = std::move(stage);
    m_namingDialog.reset();
    if (m_stage.kind == VoiceEnrollmentLogic::Stage::Kind::naming && m_inputs.namingDialog) {
        QPointer<VoiceEnrollmentModel> self(this);
        m_namingDialog = m_inputs.namingDialog(*m_stage.payload, m_inputs.matcher, m_inputs.audioStore,
                                               [self](SpeakerNamingResult result) {
                                                   if (self) {
                                                       self->complete(result);
                                                   }
                                               });
    }
    Q_EMIT stageChanged();
}

void VoiceEnrollmentModel::stopElapsed()
{
    m_elapsedTimer.stop();
}

void VoiceEnrollmentModel::startDiarization(const std::filesystem::path& url, SpeakerCountConstraint speakerCount)
{
    m_diarizeStart = std::chrono::steady_clock::now();
    m_elapsed = 0;
    setStage(VoiceEnrollmentLogic::Stage::diarizing(url));
    Q_EMIT elapsedChanged();
    m_elapsedTimer.start();
    // An older run is stopped, not only ignored: diarizing a long recording is minutes of work.
    m_running.cancel();
    m_running = CancellationToken {};
    diarize(this, ++m_generation, url, speakerCount, m_running);
}

QCoro::Task<void> VoiceEnrollmentModel::diarize(QPointer<VoiceEnrollmentModel> self, std::uint64_t generation,
                                                std::filesystem::path url, SpeakerCountConstraint speakerCount,
                                                CancellationToken cancel)
{
    const RecordingStore store = self->m_inputs.audioStore;
    const DiarizationFactory factory = self->m_inputs.diarizerFactory;
    std::filesystem::path audioPath = url;
    std::optional<std::filesystem::path> scratch;
    if (RecordingStore::looksSealed(url)) {
        auto opening = RecordingStore::materialise(url, store.currentKey());
        auto copy = co_await std::move(opening);
        if (!copy) {
            if (self && self->m_generation == generation) {
                self->stopElapsed();
                self->setStage(VoiceEnrollmentLogic::Stage::error(copy.error().userMessage()));
            }
            co_return;
        }
        if (!self || self->m_generation != generation) {
            RecordingStore::discard(*copy);
            co_return;
        }
        scratch = *copy;
        audioPath = *copy;
    }
    std::optional<DiarizerOutcome<DiarizationResult>> outcome;
    if (const std::shared_ptr<DiarizationProvider> provider = factory ? factory() : nullptr) {
        auto running = provider->run(audioPath, speakerCount, url.filename().string(), cancel);
        outcome = co_await std::move(running);
    } else {
        const DiarizerFailure unavailable = DiarizationError::of(DiarizationError::Kind::notAvailable);
        outcome = std::unexpected(unavailable);
    }
    // The decrypted copy goes as soon as the run is over, before anything is shown.
    if (scratch) {
        RecordingStore::discard(*scratch);
    }
    if (!self || self->m_generation != generation) {
        co_return;  // a newer run, or the sheet closed
    }
    self->stopElapsed();
    if (!*outcome) {
        qCInfo(lcEnrollment) << "enrollment diarization failed";
        self->setStage(VoiceEnrollmentLogic::Stage::error(userMessage(outcome->error())));
        co_return;
    }
    if ((*outcome)->segments.empty()) {
        self->setStage(VoiceEnrollmentLogic::Stage::error(VoiceEnrollmentLogic::noSpeakersMessage));
        co_return;
    }
    auto payload = std::make_shared<const VoiceEnrollmentLogic::NamingPayload>(
        VoiceEnrollmentLogic::buildNamingPayload(url, **outcome, *self->m_inputs.matcher));
    self->setStage(VoiceEnrollmentLogic::Stage::naming(std::move(payload)));
}

void VoiceEnrollmentModel::complete(const SpeakerNamingResult& result)
{
    if (m_stage.kind != VoiceEnrollmentLogic::Stage::Kind::naming || !m_stage.payload) {
        return;
    }
    const std::shared_ptr<const VoiceEnrollmentLogic::NamingPayload> payload = m_stage.payload;
    auto outcome = VoiceEnrollmentLogic::handleNamingResult(result, payload, *m_inputs.matcher, m_inputs.clock());
    switch (outcome.kind) {
    case VoiceEnrollmentLogic::Outcome::Kind::stage:
        setStage(std::move(outcome.stage));
        return;
    case VoiceEnrollmentLogic::Outcome::Kind::rerun:
        startDiarization(outcome.url, outcome.constraint);
        return;
    case VoiceEnrollmentLogic::Outcome::Kind::finished:
        if (m_inputs.onFinished) {
            m_inputs.onFinished(std::move(outcome.savedNames));
        }
        return;
    case VoiceEnrollmentLogic::Outcome::Kind::dismissed:
        close();
        return;
    }
}
