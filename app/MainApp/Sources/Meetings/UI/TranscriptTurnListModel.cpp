#include "Meetings/UI/TranscriptTurnListModel.h"

#include "Meetings/Detail/TranscriptViewRules.h"

#include <QVariantMap>

#include <algorithm>

TranscriptTurnListModel::TranscriptTurnListModel(QObject* parent) : QAbstractListModel(parent) {}

int TranscriptTurnListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariantList TranscriptTurnListModel::spansForQml(const std::vector<TextDecorationSpan>& spans)
{
    QVariantList out;
    for (const auto& span : spans) {
        out.push_back(QVariantMap {{"begin", qint64(span.begin)},
                                   {"end", qint64(span.end)},
                                   {"current", span.kind == TextDecorationSpan::Kind::currentFindMatch}});
    }
    return out;
}

QVariant TranscriptTurnListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = m_rows[std::size_t(index.row())];
    switch (Role(role)) {
    case turnIDRole:
        return qint64(row.turn.id);
    case timestampRole:
        return QString::fromStdString(row.turn.timestamp);
    case startSecondsRole:
        return row.turn.startSeconds;
    case speakerRole:
        return QString::fromStdString(row.turn.speaker);
    case showsHeaderRole:
        return transcriptShowsSpeakerHeader(row.turn);
    case speakerColorRole:
        return row.speakerColor;
    case speakerSpansRole:
        return spansForQml(row.speakerSpans);
    case textRole:
        return QString::fromStdString(row.turn.text);
    case textContentRole:
        return QVariant::fromValue(row.text);
    case isActiveRole:
        return row.isActive;
    }
    return {};
}

QHash<int, QByteArray> TranscriptTurnListModel::roleNames() const
{
    return {{turnIDRole, "turnID"},
            {timestampRole, "timestamp"},
            {startSecondsRole, "startSeconds"},
            {speakerRole, "speaker"},
            {showsHeaderRole, "showsHeader"},
            {speakerColorRole, "speakerColor"},
            {speakerSpansRole, "speakerSpans"},
            {textRole, "turnText"},
            {textContentRole, "textContent"},
            {isActiveRole, "isActive"}};
}

void TranscriptTurnListModel::update(std::vector<Row> rows)
{
    const bool sameTurns = rows.size() == m_rows.size()
        && std::equal(rows.begin(), rows.end(), m_rows.begin(),
                      [](const Row& a, const Row& b) { return a.turn.id == b.turn.id; });
    if (!sameTurns) {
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
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

int TranscriptTurnListModel::indexOf(std::int64_t turnID) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].turn.id == turnID) {
            return int(i);
        }
    }
    return -1;
}

QColor TranscriptTurnListModel::speakerColor(int index, int speakerCount, bool dark)
{
    const TranscriptSpeakerColor color = TranscriptSpeakerColor::forIndex(index, speakerCount);
    if (!color.system) {
        return QColor::fromHsvF(float(color.hue), float(color.saturation), float(color.brightness));
    }
    using enum TranscriptSpeakerColor::System;
    // The desktop has no named system colours; these are the usual light and dark tints.
    switch (*color.system) {
    case purple:
        return QColor(dark ? "#bf5af2" : "#af52de");
    case teal:
        return QColor(dark ? "#40c8e0" : "#30b0c7");
    case orange:
        return QColor(dark ? "#ff9f0a" : "#ff9500");
    case pink:
        return QColor(dark ? "#ff375f" : "#ff2d55");
    case green:
        return QColor(dark ? "#30d158" : "#34c759");
    case indigo:
        return QColor(dark ? "#5e5ce6" : "#5856d6");
    case cyan:
        return QColor(dark ? "#64d2ff" : "#32ade6");
    case brown:
        return QColor(dark ? "#ac8e68" : "#a2845e");
    case mint:
        return QColor(dark ? "#63e6e2" : "#00c7be");
    case red:
        return QColor(dark ? "#ff453a" : "#ff3b30");
    }
    return {};
}
