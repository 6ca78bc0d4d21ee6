#include "Meetings/UI/MeetingDocumentFindObject.h"

#include "Meetings/Detail/SummaryTextDocument.h"

#include <QPointer>
#include <QTextDocument>
#include <QVariantMap>

#include <tuple>

MeetingDocumentFindObject::MeetingDocumentFindObject(std::string locale, QObject* parent)
    : QObject(parent)
    , m_core(std::move(locale))
{
}

MeetingDocumentFindObject::~MeetingDocumentFindObject() = default;

MeetingDocumentFindObject::Shown MeetingDocumentFindObject::shown() const
{
    return {m_core.isPresented,
            m_core.query(),
            m_core.scope(),
            m_core.matches(),
            m_core.currentMatchIndex(),
            m_core.focusGeneration,
            m_core.isCorrecting(),
            m_core.correctForm(),
            m_core.remembersCorrection,
            m_core.isCorrectionAvailable(),
            m_core.isApplyingCorrection(),
            m_core.correctFormFocusGeneration};
}

template <class Change>
void MeetingDocumentFindObject::change(Change&& change)
{
    const Shown before = shown();
    change();
    syncSummary();
    if (shown() != before) {
        Q_EMIT stateChanged();
    }
}

void MeetingDocumentFindObject::syncSummary()
{
    const auto& summary = m_core.summaryDocument();
    if (summary == m_renderedSummary) {
        return;
    }
    m_renderedSummary = summary;
    m_summaryText = summary ? std::make_unique<SummaryTextDocument>(*summary) : nullptr;
    Q_EMIT summaryDocumentChanged();
}

MeetingDocumentFindObject::Scope MeetingDocumentFindObject::scope() const
{
    return m_core.scope() == MeetingDocumentFindScope::transcript ? Scope::transcript : Scope::protocolDocument;
}

int MeetingDocumentFindObject::currentPosition() const
{
    const auto position = m_core.resultPosition();
    return position ? int(position->first) : 0;
}

QTextDocument* MeetingDocumentFindObject::summaryTextDocument() const
{
    return m_summaryText ? m_summaryText->document() : nullptr;
}

void MeetingDocumentFindObject::setPresented(bool presented)
{
    change([&] { m_core.isPresented = presented; });
}

void MeetingDocumentFindObject::setQuery(const QString& query)
{
    change([&] { m_core.setQuery(query.toStdString()); });
}

void MeetingDocumentFindObject::setScope(Scope scope)
{
    change([&] {
        m_core.setScope(scope == Scope::transcript ? MeetingDocumentFindScope::transcript
                                                   : MeetingDocumentFindScope::protocolDocument);
    });
}

void MeetingDocumentFindObject::setCorrectForm(const QString& text)
{
    change([&] { m_core.setCorrectForm(text.toStdString()); });
}

void MeetingDocumentFindObject::setRemembersCorrection(bool remembers)
{
    change([&] { m_core.remembersCorrection = remembers; });
}

void MeetingDocumentFindObject::setCorrectionAvailable(bool available)
{
    change([&] { m_core.setCorrectionAvailable(available); });
}

void MeetingDocumentFindObject::replaceDocument(std::optional<std::string> protocolMarkdown,
                                                std::vector<MeetingDetailContent::Turn> turns,
                                                std::vector<std::string> legacyLines)
{
    change([&] { m_core.replaceDocument(std::move(protocolMarkdown), std::move(turns), std::move(legacyLines)); });
}

void MeetingDocumentFindObject::activate(const QString& query, const MeetingSearchTarget& target)
{
    change([&] { m_core.activate(query.toStdString(), target); });
}

void MeetingDocumentFindObject::setLocale(std::string locale)
{
    change([&] { m_core.setLocale(std::move(locale)); });
}

void MeetingDocumentFindObject::setShowTranscript(std::function<void()> show)
{
    m_core.showTranscript = std::move(show);
}

void MeetingDocumentFindObject::present()
{
    change([&] { m_core.present(); });
}

void MeetingDocumentFindObject::dismiss()
{
    change([&] {
        m_core.isPresented = false;
        m_core.setCorrecting(false);
    });
}

void MeetingDocumentFindObject::next()
{
    change([&] { m_core.next(); });
}

void MeetingDocumentFindObject::previous()
{
    change([&] { m_core.previous(); });
}

void MeetingDocumentFindObject::reset()
{
    change([&] { m_core.reset(); });
}

void MeetingDocumentFindObject::requestCorrecting()
{
    change([&] { m_core.requestCorrecting(); });
}

void MeetingDocumentFindObject::setCorrecting(bool correcting)
{
    change([&] { m_core.setCorrecting(correcting); });
}

void MeetingDocumentFindObject::correct(bool all)
{
    correctAsync(all);
}

QCoro::Task<void> MeetingDocumentFindObject::correctAsync(bool all)
{
    if (!m_store) {
        co_return;
    }
    auto draft = std::optional<FindCorrectionDraft> {};
    change([&] { draft = m_core.beginCorrection(all); });
    if (!draft) {
        co_return;
    }
    const QPointer<MeetingDocumentFindObject> self(this);
    // Copied: a store installed for another meeting meanwhile must not replace this one mid-call.
    const MeetingFindCorrection::Store store = m_store;
    auto storing = store(std::move(*draft));
    const bool stored = co_await storing;
    if (!self) {
        co_return;
    }
    change([&] { m_core.finishCorrection(stored); });
}

QVariantList MeetingDocumentFindObject::highlights(const std::vector<DocumentSearchMatch>& matches, bool inSummary) const
{
    QVariantList out;
    const auto current = m_core.currentMatch();
    for (const auto& match : matches) {
        int start = match.location.begin;
        int end = match.location.end;
        if (inSummary) {
            if (!m_summaryText) {
                continue;
            }
            std::tie(start, end) = m_summaryText->range(match.location.begin, match.location.end);
        }
        out.push_back(QVariantMap {{QStringLiteral("start"), start},
                                   {QStringLiteral("end"), end},
                                   {QStringLiteral("current"), current && current->id == match.id}});
    }
    return out;
}

QVariantList MeetingDocumentFindObject::protocolHighlights() const
{
    return highlights(m_core.protocolMatches(), true);
}

QVariantList MeetingDocumentFindObject::transcriptTextHighlights(qint64 turnID) const
{
    return highlights(m_core.transcriptTextMatches(turnID), false);
}

QVariantList MeetingDocumentFindObject::transcriptSpeakerHighlights(qint64 turnID) const
{
    return highlights(m_core.transcriptSpeakerMatches(turnID), false);
}

QVariantList MeetingDocumentFindObject::legacyLineHighlights(qint64 lineID) const
{
    return highlights(m_core.legacyLineMatches(lineID), false);
}
