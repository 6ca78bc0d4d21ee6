#include "Ask/AskThread.h"

#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>

#include <unicode/unistr.h>

TALLYHOLLOW_LOG(askThreadLog, "AskThread")

namespace {

std::string folded(const std::string& text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.foldCase();
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

std::string userMessage(AskError error)
{
    switch (error) {
    case AskError::notConfigured:
        return "Ask has no model configured. Open Settings → Ask to choose one.";
    case AskError::remoteNotAccepted:
        return "Ask points at a server you haven't confirmed, so nothing was sent. Open Settings → Ask to review it.";
    }
    return {};
}

AskThread::AskThread(Run run, QObject* parent)
    : QObject(parent)
    , m_run(std::move(run))
{
}

void AskThread::setDraft(std::string draft)
{
    if (draft == m_draft) {
        return;
    }
    m_draft = std::move(draft);
    Q_EMIT draftChanged();
}

bool AskThread::canAsk() const
{
    return !unicodetext::trimmed(m_draft).empty() && (m_exchanges.empty() || !m_exchanges.back().isWaiting());
}

QCoro::Task<> AskThread::submit()
{
    if (!canAsk()) {
        co_return;
    }
    const std::string question = unicodetext::trimmed(m_draft);
    setDraft({});
    auto asking = ask(question);
    co_await std::move(asking);
}

void AskThread::remember(const std::string& question)
{
    const std::string key = folded(question);
    std::erase_if(m_recent, [&](const std::string& entry) { return folded(entry) == key; });
    m_recent.insert(m_recent.begin(), question);
    if (m_recent.size() > recentLimit) {
        m_recent.resize(recentLimit);
    }
    Q_EMIT recentQuestionsChanged();
}

std::vector<AskAnswerer::PriorTurn> AskThread::priorTurns() const
{
    std::vector<AskAnswerer::PriorTurn> turns;
    for (const Exchange& exchange : m_exchanges) {
        if (exchange.answer && !exchange.answer->text.empty()) {
            turns.push_back({exchange.question, exchange.answer->text});
        }
    }
    return turns;
}

QCoro::Task<> AskThread::ask(std::string question)
{
    const std::string trimmed = unicodetext::trimmed(question);
    if (trimmed.empty() || (!m_exchanges.empty() && m_exchanges.back().isWaiting())) {
        co_return;
    }
    remember(trimmed);
    auto history = priorTurns();
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    m_exchanges.push_back({id, trimmed, std::nullopt, std::nullopt, std::nullopt});
    Q_EMIT exchangesChanged();

    QPointer<AskThread> self(this);
    const Run run = m_run;  // the thread may go while the question runs
    auto running = run(trimmed, std::move(history));
    auto result = co_await std::move(running);
    if (!self) {
        co_return;
    }
    if (!result) {
        // The sentence may quote a server; it stays out of the log.
        qCCritical(askThreadLog, "ask_failed: %s", result.error().kind ? "refused" : "failed");
    }
    // The exchange that asked, by id: after New Thread it is gone and the result is dropped.
    const auto exchange = std::find_if(m_exchanges.begin(), m_exchanges.end(), [&](const Exchange& e) { return e.id == id; });
    if (exchange == m_exchanges.end()) {
        co_return;
    }
    if (result) {
        exchange->answer = std::move(*result);
    } else {
        exchange->failure = result.error().message;
        exchange->failureKind = result.error().kind;
    }
    Q_EMIT exchangesChanged();
}

void AskThread::clear()
{
    setDraft({});
    if (!m_exchanges.empty()) {
        m_exchanges.clear();
        Q_EMIT exchangesChanged();
    }
}
