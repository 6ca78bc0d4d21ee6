#pragma once

#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/Detail/TranscriptTextDecoration.h"

#include <QAbstractListModel>
#include <QColor>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

// What one turn's text view is drawn from, passed through QML as an opaque value: the view
// reloads only when it compares unequal.
struct TranscriptTurnText {
    TranscriptTextSignature signature;
    std::vector<TranscriptCorrectionNote> notes;
    friend bool operator==(const TranscriptTurnText&, const TranscriptTurnText&) = default;
};
Q_DECLARE_METATYPE(TranscriptTurnText)

// The rows of the transcript tab's turn list. Rows are updated in place, and only the rows whose
// shown values changed are announced, so the list keeps its delegates while playback moves.
class TranscriptTurnListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the transcript tab")
public:
    enum Role {
        turnIDRole = Qt::UserRole + 1,
        timestampRole,
        startSecondsRole,
        speakerRole,
        showsHeaderRole,
        speakerColorRole,
        speakerSpansRole,
        textRole,
        textContentRole,
        isActiveRole,
    };

    struct Row {
        MeetingDetailContent::Turn turn;
        QColor speakerColor;
        std::vector<TextDecorationSpan> speakerSpans;
        TranscriptTurnText text;
        bool isActive = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    explicit TranscriptTurnListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Row>& rows() const noexcept { return m_rows; }
    // A new list of the same turns changes rows in place; different turns reset the list.
    void update(std::vector<Row> rows);
    int indexOf(std::int64_t turnID) const;

    static QColor speakerColor(int index, int speakerCount, bool dark);
    static QVariantList spansForQml(const std::vector<TextDecorationSpan>& spans);

private:
    std::vector<Row> m_rows;
};
