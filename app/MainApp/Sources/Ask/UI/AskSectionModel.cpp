#include "Ask/UI/AskSectionModel.h"

#include "Ask/AskLive.h"
#include "Ask/AskPagePresentation.h"
#include "Settings/Store/AppSettings.h"

#include <QVariantMap>

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QVariantMap citationMap(const AskCitation& citation)
{
    return {{"number", qlonglong(citation.number)},
            {"label", qs(citation.meetingTitle + " · " + AskCitation::clock(citation.startSeconds))},
            {"slug", qs(citation.slug)}};
}

QVariantMap exchangeMap(const AskThread::Exchange& exchange)
{
    QVariantMap map {{"id", qs(exchange.id)}, {"question", qs(exchange.question)}};
    if (exchange.isWaiting()) {
        map["state"] = "waiting";
    } else if (exchange.failure) {
        map["state"] = "failed";
        map["failure"] = qs(*exchange.failure);
        map["failureKind"] = !exchange.failureKind                                  ? QString()
                             : *exchange.failureKind == AskError::notConfigured ? QStringLiteral("notConfigured")
                                                                                : QStringLiteral("remoteNotAccepted");
    } else if (exchange.answer->confidence == AskConfidence::noAnswer) {
        map["state"] = "noAnswer";
    } else {
        const AskAnswer& answer = *exchange.answer;
        map["state"] = "answered";
        map["uncertain"] = answer.confidence == AskConfidence::uncertain;
        QVariantList claims;
        for (const AskAnswer::Claim& claim : answer.claims()) {
            QVariantList citations;
            for (const AskCitation& citation : claim.citations) {
                citations.push_back(citationMap(citation));
            }
            claims.push_back(QVariantMap {{"id", qlonglong(claim.id)}, {"text", qs(claim.text)}, {"citations", citations}});
        }
        map["claims"] = claims;
        map["footer"] = qs(AskProvenance::footer(answer.meetingsRead,
                                                  answer.isOnDevice ? AskProvider::builtIn : AskProvider::openAICompatible));
    }
    return map;
}

}  // namespace

AskSectionModel::AskSectionModel(AskSectionServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    adopt(m_services.makeThread());
    if (m_services.indexer) {
        connect(m_services.indexer, &AskIndexer::changed, this, &AskSectionModel::indexChanged);
    }
    if (m_services.settings) {
        connect(m_services.settings, &AppSettings::askChanged, this, &AskSectionModel::settingsChanged);
    }
}

AskSectionModel::~AskSectionModel()
{
    for (const auto& connection : m_threadConnections) {
        disconnect(connection);
    }
}

void AskSectionModel::adopt(std::unique_ptr<AskThread> thread)
{
    for (const auto& connection : m_threadConnections) {
        disconnect(connection);
    }
    m_threadConnections.clear();
    m_thread = std::move(thread);
    AskThread* t = m_thread.get();
    m_threadConnections = {
        connect(t, &AskThread::exchangesChanged, this, &AskSectionModel::exchangesChanged),
        connect(t, &AskThread::exchangesChanged, this, &AskSectionModel::canAskChanged),
        connect(t, &AskThread::recentQuestionsChanged, this, &AskSectionModel::recentQuestionsChanged),
        connect(t, &AskThread::draftChanged, this, &AskSectionModel::draftChanged),
        connect(t, &AskThread::draftChanged, this, &AskSectionModel::canAskChanged),
    };
    Q_EMIT exchangesChanged();
    Q_EMIT recentQuestionsChanged();
    Q_EMIT draftChanged();
    Q_EMIT canAskChanged();
}

QVariantList AskSectionModel::exchanges() const
{
    QVariantList list;
    for (const auto& exchange : m_thread->exchanges()) {
        list.push_back(exchangeMap(exchange));
    }
    return list;
}

bool AskSectionModel::hasExchanges() const
{
    return !m_thread->exchanges().empty();
}

QStringList AskSectionModel::recentQuestions() const
{
    QStringList list;
    for (const auto& question : m_thread->recentQuestions()) {
        list << qs(question);
    }
    return list;
}

QString AskSectionModel::draft() const
{
    return qs(m_thread->draft());
}

void AskSectionModel::setDraft(const QString& draft)
{
    m_thread->setDraft(draft.toStdString());
}

bool AskSectionModel::canAsk() const
{
    return m_thread->canAsk();
}

QString AskSectionModel::placeholder() const
{
    return qs(AskPagePresentation::placeholder(hasExchanges()));
}

QString AskSectionModel::coverageNotice() const
{
    if (!m_services.indexer) {
        return {};
    }
    return qs(AskPagePresentation::coverageNotice(m_services.indexer->coverage(), m_services.indexer->pausedReason())
                  .value_or(""));
}

int AskSectionModel::meetingCount() const
{
    const auto* indexer = m_services.indexer;
    return indexer && indexer->coverage() ? int(indexer->coverage()->total) : 0;
}

QString AskSectionModel::headline() const
{
    return qs(AskPagePresentation::headline(meetingCount()));
}

QString AskSectionModel::betaNotice() const
{
    const bool builtIn = !m_services.settings || m_services.settings->ask().chatProvider == AskProvider::builtIn;
    return qs(AskPagePresentation::betaNotice(builtIn));
}

QString AskSectionModel::provenance() const
{
    return m_services.settings ? qs(AskLive::provenance(m_services.settings->ask())) : QString();
}

QStringList AskSectionModel::examples() const
{
    QStringList list;
    for (const char* question : AskPagePresentation::exampleQuestions) {
        list << QString::fromUtf8(question);
    }
    return list;
}

void AskSectionModel::submit()
{
    auto submitting = m_thread->submit();
    (void)submitting;  // runs to its end on its own
}

void AskSectionModel::ask(const QString& question)
{
    auto asking = m_thread->ask(question.toStdString());
    (void)asking;
}

void AskSectionModel::newThread()
{
    m_thread->clear();
}

void AskSectionModel::openCitation(const QString& exchangeID, int number)
{
    for (const auto& exchange : m_thread->exchanges()) {
        if (exchange.id != exchangeID.toStdString() || !exchange.answer) {
            continue;
        }
        for (const AskCitation& citation : exchange.answer->citations) {
            if (citation.number == number && m_services.openCitation) {
                m_services.openCitation(citation);
                return;
            }
        }
    }
}

void AskSectionModel::openSettings(const QString& anchor)
{
    if (m_services.openSettings) {
        m_services.openSettings(SettingsDestination {
            SettingsTab::ask, anchor == QStringLiteral("askChatProvider") ? SettingsAnchor::askChatProvider : SettingsAnchor::askStatus});
    }
}

void AskSectionModel::shown()
{
    if (m_services.indexer) {
        auto counting = m_services.indexer->refreshCoverage();
        (void)counting;
    }
}

void AskSectionModel::replaceThread()
{
    // An answer still on its way finds its thread gone and is dropped.
    const std::unique_ptr<AskThread> old = std::move(m_thread);
    adopt(m_services.makeThread());
}
