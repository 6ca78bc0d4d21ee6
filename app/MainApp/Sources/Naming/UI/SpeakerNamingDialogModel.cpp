#include "Naming/UI/SpeakerNamingDialogModel.h"

#include "Naming/SpeakerNamingPayload.h"
#include "Naming/UI/SpeakerSnippetFiles.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QQmlEngine>
#include <QUrl>

#include <chrono>
#include <system_error>

TALLYHOLLOW_LOG(lcNamingView, "SpeakerNamingView")

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QStringList qList(const std::vector<std::string>& texts)
{
    QStringList list;
    list.reserve(qsizetype(texts.size()));
    for (const auto& text : texts) {
        list.push_back(q(text));
    }
    return list;
}

using Loaded = std::expected<std::optional<std::filesystem::path>, std::string>;

struct CutRequest {
    std::filesystem::path file;
    SpeakerNamingData::Segment segment;
    const RecordingStore* store = nullptr;
    double offset = 0;
    std::filesystem::path folder;
    std::filesystem::path scratchDir;
};

// Cuts on a worker; the GUI thread resumes with the file, and its length goes to `duration`.
QCoro::Task<Loaded> cutOnWorker(CutRequest request, std::shared_ptr<double> duration)
{
    auto cutting = awaitOnWorker([request] {
        return SpeakerSnippetFiles::writeSnippet(request.file, request.segment, request.store, request.offset,
                                                 request.folder, request.scratchDir);
    });
    auto written = co_await std::move(cutting);
    if (!written) {
        co_return std::unexpected(written.error());
    }
    if (!*written) {
        co_return std::optional<std::filesystem::path> {};
    }
    *duration = (*written)->duration;
    co_return std::optional<std::filesystem::path> {(*written)->file};
}

QString disclosureText(SpeakerKnownChips::Disclosure disclosure)
{
    switch (disclosure) {
    case SpeakerKnownChips::Disclosure::none:
        return {};
    case SpeakerKnownChips::Disclosure::more:
        return QStringLiteral("more");
    case SpeakerKnownChips::Disclosure::less:
        return QStringLiteral("less");
    }
    return {};
}

int markIndex(SpeakerSampleGroup group)
{
    switch (group) {
    case SpeakerSampleGroup::person1:
        return 0;
    case SpeakerSampleGroup::person2:
        return 1;
    case SpeakerSampleGroup::notSure:
        return 2;
    }
    return 2;
}

}  // namespace

// --- Rows ---------------------------------------------------------------------------------------

int SpeakerRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> SpeakerRowsModel::roleNames() const
{
    return {
        {numberRole, "number"},
        {labelRole, "label"},
        {timeTextRole, "timeText"},
        {statusTextRole, "statusText"},
        {statusSymbolRole, "statusSymbol"},
        {samplesRole, "samples"},
        {showsSamplesRole, "showsSamples"},
        {showsNoSampleTextRole, "showsNoSampleText"},
        {playbackFailedRole, "playbackFailed"},
        {hasNameRole, "hasName"},
        {nameRole, "name"},
        {chipsRole, "chips"},
        {disclosureRole, "disclosure"},
        {hiddenCountRole, "hiddenCount"},
        {offersSeparationRole, "offersSeparation"},
        {isSeparatingRole, "isSeparating"},
        {canSubmitSeparationRole, "canSubmitSeparation"},
        {separationUnavailableRole, "separationUnavailable"},
        {offersReanalysisRole, "offersReanalysis"},
    };
}

QVariant SpeakerRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) {
        return {};
    }
    const auto& row = m_rows[std::size_t(index.row())];
    switch (Role(role)) {
    case numberRole:
        return row.number;
    case labelRole:
        return q(row.label);
    case timeTextRole:
        return q(row.timeText);
    case statusTextRole:
        return q(row.status.text);
    case statusSymbolRole:
        return q(row.status.symbol);
    case samplesRole: {
        QVariantList samples;
        for (std::size_t i = 0; i < row.samples.size(); ++i) {
            const bool playing = row.playingSampleID == row.sampleKeys[i];
            samples.push_back(QVariantMap {
                {QStringLiteral("title"), (playing ? QStringLiteral("Stop sample ") : QStringLiteral("Play sample "))
                                              + QString::number(i + 1)},
                {QStringLiteral("identifier"), QStringLiteral("play-%1-%2").arg(q(row.label)).arg(i)},
                {QStringLiteral("playing"), playing},
                {QStringLiteral("mark"), i < row.marks.size() ? markIndex(row.marks[i]) : 2},
            });
        }
        return samples;
    }
    case showsSamplesRole:
        return row.hasRecording && !row.samples.empty();
    case showsNoSampleTextRole:
        return row.showsNoSampleText;
    case playbackFailedRole:
        return row.playbackFailed;
    case hasNameRole:
        return row.hasName;
    case nameRole:
        return q(row.name);
    case chipsRole:
        return qList(row.chips.visible);
    case disclosureRole:
        return disclosureText(row.chips.disclosure);
    case hiddenCountRole:
        return row.chips.hiddenCount;
    case offersSeparationRole:
        return row.offersSeparation;
    case isSeparatingRole:
        return row.isSeparating;
    case canSubmitSeparationRole:
        return row.canSubmitSeparation;
    case separationUnavailableRole:
        return row.separationUnavailable;
    case offersReanalysisRole:
        return row.offersReanalysisFromRow;
    }
    return {};
}

void SpeakerRowsModel::apply(std::vector<SpeakerRowPresentation> rows)
{
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i]) {
            continue;
        }
        m_rows[i] = std::move(rows[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

// --- Dialog -------------------------------------------------------------------------------------

namespace {

SpeakerNamingDialogInputs withPresenterFlags(SpeakerNamingDialogInputs inputs,
                                             const SpeakerNamingDialogModel::Presenter& presenter)
{
    inputs.canSeparate = bool(presenter.onSeparateVoice);
    inputs.canUndoSplit = bool(presenter.onUndoSplit);
    inputs.canOpenSettings = bool(presenter.onOpenSettings);
    return inputs;
}

}  // namespace

SpeakerNamingDialogModel::SpeakerNamingDialogModel(SpeakerNamingDialogInputs inputs, Presenter presenter, QObject* parent)
    : QObject(parent)
    , m_dialog(withPresenterFlags(std::move(inputs), presenter))
    , m_presenter(std::move(presenter))
    , m_rows(this)
{
    // Its presenter owns it, whatever QML reads it through.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    m_clock.start();
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        if (m_dialog.tick(now())) {
            publish();
        } else {
            armGraceTimer();
        }
    });
    publish();
}

SpeakerNamingDialogModel::~SpeakerNamingDialogModel()
{
    m_requests.cancel();
    if (m_player) {
        m_player->stop();
    }
    m_player.reset();
    discardSnippet();
}

double SpeakerNamingDialogModel::now() const
{
    if (m_presenter.steadySeconds) {
        return m_presenter.steadySeconds();
    }
    return double(m_clock.nsecsElapsed()) / 1e9;
}

void SpeakerNamingDialogModel::setInputs(SpeakerNamingDialogInputs inputs)
{
    run(m_dialog.setInputs(withPresenterFlags(std::move(inputs), m_presenter), now()));
    armGraceTimer();
    publish();
}

void SpeakerNamingDialogModel::run(SpeakerNamingDialog::Effects effects)
{
    // A presenter may hand new inputs back while an answer is delivered; the effects are a copy.
    QPointer<SpeakerNamingDialogModel> self(this);
    for (auto& effect : effects) {
        if (!self) {
            return;
        }
        switch (effect.kind) {
        case SpeakerNamingDialog::Effect::Kind::stopPlayback:
            stopPlayback();
            break;
        case SpeakerNamingDialog::Effect::Kind::answer:
            publish();
            if (m_presenter.onComplete) {
                m_presenter.onComplete(std::move(effect.result));
            }
            break;
        case SpeakerNamingDialog::Effect::Kind::draftChange:
            if (m_presenter.onDraftChange) {
                m_presenter.onDraftChange(effect.drafts);
            }
            break;
        case SpeakerNamingDialog::Effect::Kind::separate:
            if (m_presenter.onSeparateVoice) {
                m_presenter.onSeparateVoice(effect.separation);
            }
            break;
        }
    }
}

void SpeakerNamingDialogModel::discardSnippet()
{
    if (m_snippetFile) {
        std::error_code ignored;
        std::filesystem::remove(*m_snippetFile, ignored);
        m_snippetFile.reset();
    }
}

void SpeakerNamingDialogModel::stopPlayback()
{
    m_requests.cancel();
    if (m_player) {
        m_player->stop();
        // Deleted later: this may run inside one of the player's own signals.
        m_player.release()->deleteLater();
        m_output.release()->deleteLater();
    }
    discardSnippet();
    m_dialog.playbackStopped();
}

void SpeakerNamingDialogModel::publish()
{
    if (m_published && m_dialog.state() == m_shownState && m_dialog.inputs() == m_shownInputs) {
        return;
    }
    m_published = true;
    m_shownState = m_dialog.state();
    m_shownInputs = m_dialog.inputs();
    m_rows.apply(m_dialog.rows());
    Q_EMIT changed();
}

void SpeakerNamingDialogModel::armGraceTimer()
{
    const auto& ends = m_dialog.state().graceEndsAt;
    if (!ends || !m_dialog.state().keyboardGracePeriodActive) {
        m_graceTimer.stop();
        return;
    }
    m_graceTimer.start(std::chrono::milliseconds(std::max<long long>(0, std::llround((*ends - now()) * 1000.0) + 1)));
}

void SpeakerNamingDialogModel::appeared()
{
    m_visible = true;
    run(m_dialog.present(now()));
    armGraceTimer();
    publish();
}

void SpeakerNamingDialogModel::disappeared()
{
    if (!m_visible) {
        return;
    }
    m_visible = false;
    run(m_dialog.close());
    publish();
}

void SpeakerNamingDialogModel::setName(int row, const QString& name)
{
    run(m_dialog.setName(row, name.toStdString()));
    publish();
}

void SpeakerNamingDialogModel::setKnownExpanded(int row, bool expanded)
{
    m_dialog.setKnownExpanded(row, expanded);
    publish();
}

void SpeakerNamingDialogModel::save()
{
    // The buttons are disabled in the grace period; their shortcuts are refused here as well.
    if (graceActive() || analyzing()) {
        return;
    }
    run(m_dialog.save());
    publish();
}

void SpeakerNamingDialogModel::keepForLater()
{
    if (graceActive() || analyzing()) {
        return;
    }
    run(m_dialog.skip());
    publish();
}

void SpeakerNamingDialogModel::completeAttestation(const QStringList& checked)
{
    std::set<std::string> names;
    for (const QString& name : checked) {
        names.insert(name.toStdString());
    }
    const VoiceTimestamp moment = m_presenter.clock
                                      ? m_presenter.clock()
                                      : std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    std::optional<std::string> version = m_presenter.appVersion;
    if (!version && !QCoreApplication::applicationVersion().isEmpty()) {
        version = QCoreApplication::applicationVersion().toStdString();
    }
    run(m_dialog.completeAttestation(names, moment, version));
    publish();
}

void SpeakerNamingDialogModel::cancelAttestation()
{
    m_dialog.cancelAttestation();
    publish();
}

void SpeakerNamingDialogModel::toggleReanalysis()
{
    m_dialog.toggleReanalysis();
    publish();
}

void SpeakerNamingDialogModel::showReanalysis()
{
    m_dialog.showReanalysis();
    publish();
}

void SpeakerNamingDialogModel::hideReanalysis()
{
    m_dialog.hideReanalysis();
    publish();
}

void SpeakerNamingDialogModel::setExactCount(bool exact)
{
    m_dialog.setReanalysisMode(exact ? SpeakerReanalysisMode::exact : SpeakerReanalysisMode::automatic);
    publish();
}

void SpeakerNamingDialogModel::setRerunCount(int count)
{
    m_dialog.setRerunCount(count);
    publish();
}

void SpeakerNamingDialogModel::analyze()
{
    run(m_dialog.startReanalysis());
    publish();
}

void SpeakerNamingDialogModel::useAutomatic()
{
    run(m_dialog.useAutomatic());
    publish();
}

void SpeakerNamingDialogModel::cancelAnalysis()
{
    run(m_dialog.cancelAnalysis());
    publish();
}

void SpeakerNamingDialogModel::openSettings()
{
    if (m_presenter.onOpenSettings) {
        m_presenter.onOpenSettings();
    }
}

void SpeakerNamingDialogModel::undoSplit()
{
    if (m_presenter.onUndoSplit) {
        m_presenter.onUndoSplit();
    }
}

void SpeakerNamingDialogModel::sameSpeaker(int warning)
{
    const auto pairs = m_dialog.similarVoicePairs();
    if (warning >= 0 && std::size_t(warning) < pairs.size()) {
        run(m_dialog.merge(pairs[std::size_t(warning)]));
        publish();
    }
}

void SpeakerNamingDialogModel::differentSpeakers(int warning)
{
    const auto pairs = m_dialog.similarVoicePairs();
    if (warning >= 0 && std::size_t(warning) < pairs.size()) {
        m_dialog.dismiss(pairs[std::size_t(warning)]);
        publish();
    }
}

void SpeakerNamingDialogModel::play(int rowIndex, int sample)
{
    if (rowIndex < 0 || std::size_t(rowIndex) >= m_dialog.speakers().size()) {
        return;
    }
    const auto row = m_dialog.row(std::size_t(rowIndex));
    if (sample < 0 || std::size_t(sample) >= row.samples.size()) {
        return;
    }
    const std::string key = row.sampleKeys[std::size_t(sample)];
    const bool wasPlaying = m_dialog.state().playingSampleID == key;
    stopPlayback();
    publish();
    if (wasPlaying) {
        return;
    }
    const auto source = playbackSource(m_dialog.inputs().data, row.label);
    if (!source) {
        return;
    }
    auto duration = std::make_shared<double>(0);
    CutRequest request {source->file, row.samples[std::size_t(sample)], m_presenter.audioStore, source->offset,
                        m_presenter.snippetFolder, m_presenter.scratchDir};
    const std::string label = row.label;
    m_requests.start(
        [request, duration] { return cutOnWorker(request, duration); },
        [this, key, label, duration](const std::filesystem::path& file) -> std::expected<double, std::string> {
            m_output = std::make_unique<QAudioOutput>();
            m_player = std::make_unique<QMediaPlayer>();
            m_player->setAudioOutput(m_output.get());
            QMediaPlayer* player = m_player.get();
            connect(player, &QMediaPlayer::errorOccurred, this, [this, player, label] {
                if (m_player.get() != player) {
                    return;
                }
                qCWarning(lcNamingView).noquote() << "Speaker sample playback failed: <private>";
                stopPlayback();
                m_dialog.playbackFailed(label);
                publish();
            });
            m_player->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
            m_snippetFile = file;
            m_player->play();
            m_dialog.playbackStarted(key);
            publish();
            return *duration;
        },
        [this] {
            if (m_player) {
                m_player->stop();
                m_player.release()->deleteLater();
                m_output.release()->deleteLater();
            }
            discardSnippet();
            m_dialog.playbackStopped();
            publish();
        },
        [this, label](const std::string&) {
            // The reason may name the recording's path: kept out of the log.
            qCWarning(lcNamingView).noquote() << "Speaker sample playback failed: <private>";
            m_dialog.playbackFailed(label);
            publish();
        });
}

void SpeakerNamingDialogModel::beginSeparation(int row)
{
    if (row >= 0 && std::size_t(row) < m_dialog.speakers().size()) {
        m_dialog.beginSeparation(m_dialog.speakers()[std::size_t(row)].label);
        publish();
    }
}

void SpeakerNamingDialogModel::cancelSeparation()
{
    m_dialog.cancelSeparation();
    publish();
}

void SpeakerNamingDialogModel::setSampleMark(int rowIndex, int sample, int mark)
{
    if (rowIndex < 0 || std::size_t(rowIndex) >= m_dialog.speakers().size()) {
        return;
    }
    const auto row = m_dialog.row(std::size_t(rowIndex));
    if (sample < 0 || std::size_t(sample) >= row.sampleKeys.size()) {
        return;
    }
    const SpeakerSampleGroup group = mark == 0 ? SpeakerSampleGroup::person1
                                     : mark == 1 ? SpeakerSampleGroup::person2
                                                 : SpeakerSampleGroup::notSure;
    m_dialog.setSampleMark(row.sampleKeys[std::size_t(sample)], group);
    publish();
}

void SpeakerNamingDialogModel::submitSeparation(int row)
{
    if (row >= 0 && std::size_t(row) < m_dialog.speakers().size()) {
        run(m_dialog.submitSeparation(m_dialog.speakers()[std::size_t(row)].label));
        publish();
    }
}

QString SpeakerNamingDialogModel::title() const
{
    return q(SpeakerReviewTexts::title(m_dialog.inputs().reviewContext));
}

QString SpeakerNamingDialogModel::meetingTitle() const
{
    return q(m_dialog.inputs().data.meetingTitle);
}

QString SpeakerNamingDialogModel::speakerCountLine() const
{
    return q(SpeakerReviewTexts::speakerCountLine(int(m_dialog.speakers().size())));
}

QString SpeakerNamingDialogModel::stageText() const
{
    return q(SpeakerReviewTexts::stageText(m_dialog.inputs().data.analysisState).value_or(""));
}

QString SpeakerNamingDialogModel::saveError() const
{
    return q(m_dialog.inputs().saveError.value_or(""));
}

bool SpeakerNamingDialogModel::showsRetranscribedNotice() const
{
    const auto& context = m_dialog.inputs().reviewContext;
    return context.isCompletedMeeting() && context.wasRetranscribed;
}

QString SpeakerNamingDialogModel::foundVoicesLine() const
{
    return q(SpeakerReviewTexts::foundVoicesLine(m_dialog.inputs().data.analysisState, int(m_dialog.speakers().size()))
                 .value_or(""));
}

QString SpeakerNamingDialogModel::analysisFailure() const
{
    const auto& state = m_dialog.inputs().data.analysisState;
    return state.kind == SpeakerAnalysisState::Kind::failed ? q(state.message) : QString();
}

QString SpeakerNamingDialogModel::reanalysisEffect() const
{
    return q(SpeakerReviewTexts::reanalysisEffect(m_dialog.inputs().reviewContext));
}

QVariantList SpeakerNamingDialogModel::warnings() const
{
    QVariantList list;
    for (const auto& pair : m_dialog.similarVoicePairs()) {
        list.push_back(QVariantMap {
            {QStringLiteral("message"), q(SpeakerReviewTexts::similarVoiceWarning(pair))},
            {QStringLiteral("first"), q(pair.firstLabel)},
            {QStringLiteral("second"), q(pair.secondLabel)},
        });
    }
    return list;
}

QString SpeakerNamingDialogModel::footerCounts() const
{
    const int named = m_dialog.namedCount();
    return q(SpeakerReviewTexts::footerCounts(named, int(m_dialog.speakers().size()) - named));
}

QString SpeakerNamingDialogModel::leaveTitle() const
{
    return q(SpeakerReviewTexts::leaveTitle(isCompletedMeeting()));
}

QString SpeakerNamingDialogModel::saveTitle() const
{
    return q(SpeakerReviewTexts::saveTitle(isCompletedMeeting()));
}

QStringList SpeakerNamingDialogModel::attestationNames() const
{
    return qList(m_dialog.attestationNames(m_dialog.state().pendingAttestation));
}
