#pragma once

#include "Meetings/Transcript/CorrectionSuggestions.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Drives the suggestion list under the correction field: each edit is one request, answered at
// once from loaded terms, or after the first load only while it is still the newest request and
// the field still holds its text. Main thread.
class TerminologySuggestionCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The corrected form the sheet stores; follows the field.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The phrase being corrected, as shown in the transcript.
    Q_PROPERTY(QString selectedText READ selectedText WRITE setSelectedText NOTIFY selectedTextChanged)
    // The rows shown: {"title": correct form, "detail": "Matches “spelling”" or ""}, at most five.
    Q_PROPERTY(QVariantList suggestions READ suggestionRows NOTIFY suggestionsChanged)

public:
    static constexpr int limit = 5;
    using Source = TranscriptCorrectionSuggestionSource;
    using Completion = std::function<void(std::vector<TranscriptCorrectionSuggestion>)>;

    explicit TerminologySuggestionCoordinator(QObject* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QString selectedText() const { return m_selectedText; }
    void setSelectedText(const QString& selectedText);
    QVariantList suggestionRows() const;
    const std::vector<TranscriptCorrectionSuggestion>& suggestions() const noexcept { return m_suggestions; }
    std::int64_t requestGeneration() const noexcept { return m_requestGeneration; }

    // A new source (a new correction) drops the loaded terms and any request in flight.
    void replaceSuggestionSourceIfNeeded(std::shared_ptr<Source> source);

    // The user changed the field: the binding follows and the list is asked for anew.
    Q_INVOKABLE void textEdited(const QString& fieldText);
    // The field left the window: no late answer is shown.
    Q_INVOKABLE void fieldClosed();
    // Puts the row's correct form into the field and the binding; returns it.
    Q_INVOKABLE QString choose(int row);

    // One request for the field's current text; `answer` runs at most once, not at all when the
    // request is overtaken.
    void provideUpdatedSuggestions(Completion answer);

Q_SIGNALS:
    void textChanged();
    void selectedTextChanged();
    void suggestionsChanged();

private:
    static QCoro::Task<void> answerAfterLoad(QPointer<TerminologySuggestionCoordinator> coordinator,
                                             std::shared_ptr<Source> source, std::int64_t generation,
                                             QString fieldText, Completion answer);
    std::vector<TranscriptCorrectionSuggestion> match(const QString& fieldText,
                                                      const std::vector<TerminologyEntry>& entries) const;
    void show(std::vector<TranscriptCorrectionSuggestion> suggestions);

    QString m_text;
    QString m_selectedText;
    std::shared_ptr<Source> m_source;
    std::optional<std::vector<TerminologyEntry>> m_loaded;  // none: unloaded
    std::int64_t m_requestGeneration = 0;
    std::optional<std::string> m_completedQuery;
    QString m_fieldText;
    bool m_fieldOpen = true;
    std::vector<TranscriptCorrectionSuggestion> m_suggestions;
};
