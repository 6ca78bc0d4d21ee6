#pragma once

#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/UI/FindBarModel.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/TranscriptTurnListModel.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The transcript tab's derived state: the rows, the tinted turn and where the list scrolls, from
// the loaded content, the window's player and the document's find model. Owns nothing else.
class TranscriptTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* detailModel READ detailModel WRITE setDetailModel NOTIFY inputsChanged)
    Q_PROPERTY(QObject* player READ player WRITE setPlayer NOTIFY inputsChanged)
    Q_PROPERTY(FindBarModel* findModel READ findModel WRITE setFindModel NOTIFY inputsChanged)
    // Seconds to mark while the player holds another recording; undefined for none.
    Q_PROPERTY(QVariant highlightedSeconds READ highlightedSeconds WRITE setHighlightedSeconds NOTIFY inputsChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputsChanged)
    Q_PROPERTY(TranscriptTurnListModel* turns READ turns CONSTANT)
    Q_PROPERTY(bool hasTurns READ hasTurns NOTIFY contentChanged)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(QVariant activeTurnID READ activeTurnID NOTIFY activeTurnChanged)

public:
    explicit TranscriptTabModel(QObject* parent = nullptr);

    QObject* detailModel() const;
    void setDetailModel(QObject* model);
    QObject* player() const;
    void setPlayer(QObject* player);
    FindBarModel* findModel() const;
    void setFindModel(FindBarModel* model);
    QVariant highlightedSeconds() const;
    void setHighlightedSeconds(const QVariant& seconds);
    bool dark() const noexcept { return m_dark; }
    void setDark(bool dark);

    TranscriptTurnListModel* turns() { return &m_turns; }
    bool hasTurns() const { return !m_content.turns.empty(); }
    QVariantList lines() const { return m_lines; }
    QVariant activeTurnID() const;
    const MeetingDetailContent& content() const noexcept { return m_content; }

    // For a tab shown from C++ without a detail model.
    void setContent(MeetingDetailContent content, QString recordID);

    // Where the lists stand when they first appear: the find bar's current match, if shown.
    Q_INVOKABLE QVariant initialTurnScrollTarget() const;
    Q_INVOKABLE QVariant initialLineScrollTarget() const;
    Q_INVOKABLE int rowOfTurn(qint64 turnID) const { return m_turns.indexOf(turnID); }
    // A selection of a turn's text as {turnIndex, text, begin, end}; null unless whole characters.
    Q_INVOKABLE QVariant selection(qint64 turnID, int begin, int end) const;

Q_SIGNALS:
    void inputsChanged();
    void contentChanged();
    void linesChanged();
    void activeTurnChanged();
    void scrollToTurn(qint64 turnID);
    void scrollToLine(int line);

private:
    void reloadContent();
    void rebuild();
    void updateActiveTurn();
    void findChanged();
    std::optional<std::int64_t> resolveActiveTurn() const;

    QPointer<MeetingDetailModel> m_detail;
    QPointer<MeetingAudioPlayer> m_player;
    QPointer<FindBarModel> m_find;
    std::optional<double> m_highlighted;
    bool m_dark = false;
    MeetingDetailContent m_content;
    QString m_recordID;
    TranscriptTurnListModel m_turns;
    QVariantList m_lines;
    std::optional<std::int64_t> m_activeTurn;
    std::optional<std::int64_t> m_watchedTurn;
    std::optional<std::int64_t> m_watchedLine;
};
