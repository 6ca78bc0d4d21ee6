#include "Meetings/UI/TerminologySuggestionCoordinator.h"

#include "Cleanup/TerminologyApplier.h"

#include <QPointer>
#include <QVariantMap>

TerminologySuggestionCoordinator::TerminologySuggestionCoordinator(QObject* parent) : QObject(parent) {}

void TerminologySuggestionCoordinator::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    m_fieldText = text;
    Q_EMIT textChanged();
}

void TerminologySuggestionCoordinator::setSelectedText(const QString& selectedText)
{
    if (selectedText == m_selectedText) {
        return;
    }
    m_selectedText = selectedText;
    Q_EMIT selectedTextChanged();
}

QVariantList TerminologySuggestionCoordinator::suggestionRows() const
{
    QVariantList rows;
    for (const TranscriptCorrectionSuggestion& suggestion : m_suggestions) {
        QVariantMap row;
        row.insert(QStringLiteral("title"), QString::fromStdString(suggestion.canonicalText));
        //: Suggestion detail. The variable is a saved recognition variant.
        row.insert(QStringLiteral("detail"),
                   suggestion.matchedVariant
                       ? tr("Matches \u201C%1\u201D").arg(QString::fromStdString(*suggestion.matchedVariant))
                       : QString());
        rows.append(row);
    }
    return rows;
}

void TerminologySuggestionCoordinator::replaceSuggestionSourceIfNeeded(std::shared_ptr<Source> source)
{
    if (source == m_source) {
        return;
    }
    m_source = std::move(source);
    m_loaded.reset();
    ++m_requestGeneration;
    m_completedQuery.reset();
}

void TerminologySuggestionCoordinator::textEdited(const QString& fieldText)
{
    m_fieldText = fieldText;
    if (m_text != fieldText) {
        m_text = fieldText;
        Q_EMIT textChanged();
    }
    provideUpdatedSuggestions([this](std::vector<TranscriptCorrectionSuggestion> suggestions) {
        show(std::move(suggestions));
    });
}

void TerminologySuggestionCoordinator::fieldClosed()
{
    m_fieldOpen = false;
    show({});
}

QString TerminologySuggestionCoordinator::choose(int row)
{
    if (row < 0 || row >= std::ssize(m_suggestions)) {
        return m_fieldText;
    }
    const std::string canonical = m_suggestions[std::size_t(row)].canonicalText;
    m_completedQuery = TerminologyNormalizer::normalizedForMatching(canonical);
    // The field's change that follows asks again for the same text, which is answered empty.
    textEdited(QString::fromStdString(canonical));
    return m_text;
}

void TerminologySuggestionCoordinator::provideUpdatedSuggestions(Completion answer)
{
    const std::int64_t generation = ++m_requestGeneration;
    const std::string q = TerminologyNormalizer::normalizedForMatching(m_fieldText.toStdString());
    if (q.empty()) {
        answer({});
        return;
    }
    if (m_completedQuery && *m_completedQuery == q) {
        answer({});
        return;
    }
    m_completedQuery.reset();
    if (m_loaded) {
        answer(match(m_fieldText, *m_loaded));
        return;
    }
    if (!m_source) {
        return;
    }
    answerAfterLoad(this, m_source, generation, m_fieldText, std::move(answer));
}

QCoro::Task<void> TerminologySuggestionCoordinator::answerAfterLoad(QPointer<TerminologySuggestionCoordinator> coordinator,
                                                                   std::shared_ptr<Source> source,
                                                                   std::int64_t generation, QString fieldText,
                                                                   Completion answer)
{
    auto loading = source->entries();
    const std::vector<TerminologyEntry> entries = co_await loading;
    if (!coordinator) {
        co_return;
    }
    if (coordinator->m_source == source) {
        coordinator->m_loaded = entries;
    }
    if (generation != coordinator->m_requestGeneration || !coordinator->m_fieldOpen
        || coordinator->m_fieldText != fieldText) {
        co_return;
    }
    answer(coordinator->match(fieldText, entries));
}

std::vector<TranscriptCorrectionSuggestion> TerminologySuggestionCoordinator::match(
    const QString& fieldText, const std::vector<TerminologyEntry>& entries) const
{
    return TranscriptCorrectionSuggestionMatcher::suggestions(fieldText.toStdString(), m_selectedText.toStdString(),
                                                              entries, limit);
}

void TerminologySuggestionCoordinator::show(std::vector<TranscriptCorrectionSuggestion> suggestions)
{
    if (suggestions == m_suggestions) {
        return;
    }
    m_suggestions = std::move(suggestions);
    Q_EMIT suggestionsChanged();
}
