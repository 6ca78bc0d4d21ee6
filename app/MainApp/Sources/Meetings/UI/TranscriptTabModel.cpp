#include "Meetings/UI/TranscriptTabModel.h"

#include "Meetings/Detail/TranscriptViewRules.h"
#include "Meetings/UI/FindBarModel.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"

#include <QVariantMap>

#include <algorithm>

TranscriptTabModel::TranscriptTabModel(QObject* parent) : QObject(parent) {}

QObject* TranscriptTabModel::detailModel() const
{
    return m_detail;
}

void TranscriptTabModel::setDetailModel(QObject* model)
{
    auto* detail = qobject_cast<MeetingDetailModel*>(model);
    if (detail == m_detail) {
        return;
    }
    if (m_detail) {
        disconnect(m_detail, nullptr, this, nullptr);
    }
    m_detail = detail;
    if (m_detail) {
        connect(m_detail, &MeetingDetailModel::phaseChanged, this, &TranscriptTabModel::reloadContent);
    }
    Q_EMIT inputsChanged();
    reloadContent();
}

QObject* TranscriptTabModel::player() const
{
    return m_player;
}

void TranscriptTabModel::setPlayer(QObject* player)
{
    auto* audio = qobject_cast<MeetingAudioPlayer*>(player);
    if (audio == m_player) {
        return;
    }
    if (m_player) {
        disconnect(m_player, nullptr, this, nullptr);
    }
    m_player = audio;
    if (m_player) {
        connect(m_player, &MeetingAudioPlayer::stateChanged, this, &TranscriptTabModel::updateActiveTurn);
        connect(m_player, &MeetingAudioPlayer::currentTimeChanged, this, &TranscriptTabModel::updateActiveTurn);
    }
    Q_EMIT inputsChanged();
    updateActiveTurn();
}

FindBarModel* TranscriptTabModel::findModel() const
{
    return m_find;
}

void TranscriptTabModel::setFindModel(FindBarModel* model)
{
    if (model == m_find) {
        return;
    }
    if (m_find) {
        disconnect(m_find, nullptr, this, nullptr);
    }
    m_find = model;
    if (m_find) {
        connect(m_find, &FindBarModel::changed, this, &TranscriptTabModel::findChanged);
    }
    Q_EMIT inputsChanged();
    rebuild();
}

QVariant TranscriptTabModel::highlightedSeconds() const
{
    return m_highlighted ? QVariant(*m_highlighted) : QVariant();
}

void TranscriptTabModel::setHighlightedSeconds(const QVariant& seconds)
{
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    const std::optional<double> next = seconds.isValid() && !seconds.isNull() && ok ? std::optional(value) : std::nullopt;
    if (next == m_highlighted) {
        return;
    }
    m_highlighted = next;
    Q_EMIT inputsChanged();
    updateActiveTurn();
}

void TranscriptTabModel::setDark(bool dark)
{
    if (dark == m_dark) {
        return;
    }
    m_dark = dark;
    Q_EMIT inputsChanged();
    rebuild();
}

void TranscriptTabModel::setContent(MeetingDetailContent content, QString recordID)
{
    m_content = std::move(content);
    m_recordID = std::move(recordID);
    Q_EMIT contentChanged();
    rebuild();
}

void TranscriptTabModel::reloadContent()
{
    if (!m_detail) {
        return;
    }
    const auto& phase = m_detail->core().phase();
    MeetingDetailContent content = phase.content.value_or(MeetingDetailContent {});
    if (content == m_content && m_recordID == m_detail->shownRecordID()) {
        return;
    }
    setContent(std::move(content), m_detail->shownRecordID());
}

std::optional<std::int64_t> TranscriptTabModel::resolveActiveTurn() const
{
    TranscriptActiveTurn::Player player;
    if (m_player) {
        using State = MeetingAudioPlayer::State;
        player.state = m_player->state() == State::playing ? TranscriptActiveTurn::PlayerState::playing
            : m_player->state() == State::paused          ? TranscriptActiveTurn::PlayerState::paused
                                                          : TranscriptActiveTurn::PlayerState::idle;
        player.recordID = m_player->recordID().toStdString();
        player.currentTime = m_player->currentTime();
    }
    return TranscriptActiveTurn::resolve(m_content.turns, player, m_recordID.toStdString(), m_highlighted);
}

QVariant TranscriptTabModel::activeTurnID() const
{
    return m_activeTurn ? QVariant(qint64(*m_activeTurn)) : QVariant();
}

void TranscriptTabModel::rebuild()
{
    const MeetingDocumentFindModel* find = m_find ? &m_find->model() : nullptr;
    const auto current = find ? find->currentMatch() : std::nullopt;
    const std::optional<DocumentSearchMatch::ID> currentID =
        current ? std::optional(current->id) : std::nullopt;
    const auto activeBefore = m_activeTurn;
    m_activeTurn = resolveActiveTurn();
    const int speakerCount = static_cast<int>(m_content.speakerColorIndices.size());

    std::vector<TranscriptTurnListModel::Row> rows;
    rows.reserve(m_content.turns.size());
    for (const auto& turn : m_content.turns) {
        TranscriptTurnListModel::Row row;
        row.turn = turn;
        row.speakerColor = TranscriptTurnListModel::speakerColor(
            transcriptSpeakerColorIndex(m_content.speakerColorIndices, turn.speaker), speakerCount, m_dark);
        TranscriptTextSignature signature {turn.text, turn.corrections, {}, currentID};
        if (find) {
            row.speakerSpans = DocumentSearchHighlighting::plainText(
                turn.speaker, find->transcriptSpeakerMatches(turn.id), currentID);
            signature.findMatches = find->transcriptTextMatches(turn.id);
        }
        // Only a current match inside this turn's text changes what the turn draws.
        const bool currentIsHere = std::ranges::any_of(
            signature.findMatches, [&](const DocumentSearchMatch& m) { return currentID && m.id == *currentID; });
        if (!currentIsHere) {
            signature.currentFindMatchID.reset();
        }
        row.text = {signature, TranscriptTextDecoration::notes(turn.corrections)};
        row.isActive = m_activeTurn == turn.id;
        rows.push_back(std::move(row));
    }
    m_turns.update(std::move(rows));

    QVariantList lines;
    for (std::size_t i = 0; i < m_content.transcriptLines.size(); ++i) {
        const auto& line = m_content.transcriptLines[i];
        const auto spans = find ? DocumentSearchHighlighting::plainText(line, find->legacyLineMatches(std::int64_t(i)), currentID)
                                : std::vector<TextDecorationSpan> {};
        lines.push_back(QVariantMap {{"text", QString::fromStdString(line)},
                                     {"spans", TranscriptTurnListModel::spansForQml(spans)}});
    }
    if (lines != m_lines) {
        m_lines = std::move(lines);
        Q_EMIT linesChanged();
    }
    if (m_activeTurn != activeBefore) {
        Q_EMIT activeTurnChanged();
    }
}

void TranscriptTabModel::updateActiveTurn()
{
    const auto before = m_activeTurn;
    const auto after = resolveActiveTurn();
    if (after == before) {
        return;
    }
    rebuild();
    const bool findPresented = m_find && m_find->isPresented();
    if (const auto target = TranscriptScrollRules::afterActiveTurnChange(before, after, findPresented, false)) {
        Q_EMIT scrollToTurn(*target);
    }
}

void TranscriptTabModel::findChanged()
{
    rebuild();
    if (!m_find) {
        return;
    }
    const auto current = m_find->model().currentMatch();
    const auto turn = TranscriptScrollRules::watchedTurn(current);
    const auto line = TranscriptScrollRules::watchedLine(current);
    const bool turnChanged = turn != m_watchedTurn;
    const bool lineChanged = line != m_watchedLine;
    m_watchedTurn = turn;
    m_watchedLine = line;
    if (turnChanged) {
        if (const auto target = TranscriptScrollRules::forTurnFind(turn, m_find->isPresented())) {
            Q_EMIT scrollToTurn(*target);
        }
    }
    if (lineChanged && line) {
        Q_EMIT scrollToLine(int(*line));
    }
}

QVariant TranscriptTabModel::initialTurnScrollTarget() const
{
    if (!m_find) {
        return {};
    }
    const auto target = TranscriptScrollRules::forTurnFind(
        TranscriptScrollRules::watchedTurn(m_find->model().currentMatch()), m_find->isPresented());
    return target ? QVariant(qint64(*target)) : QVariant();
}

QVariant TranscriptTabModel::initialLineScrollTarget() const
{
    if (!m_find) {
        return {};
    }
    const auto line = TranscriptScrollRules::watchedLine(m_find->model().currentMatch());
    return line ? QVariant(int(*line)) : QVariant();
}

QVariant TranscriptTabModel::selection(qint64 turnID, int begin, int end) const
{
    for (const auto& turn : m_content.turns) {
        if (turn.id != turnID) {
            continue;
        }
        const auto selected = TranscriptTurnTextSelection::from(turnID, turn.text, begin, end);
        if (!selected) {
            return {};
        }
        return QVariantMap {{"turnIndex", qint64(selected->turnIndex)},
                            {"text", QString::fromStdString(selected->text)},
                            {"begin", qint64(selected->utf16Begin)},
                            {"end", qint64(selected->utf16End)}};
    }
    return {};
}
