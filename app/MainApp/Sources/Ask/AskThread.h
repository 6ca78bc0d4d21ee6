#pragma once

#include "Ask/AskAnswer.h"
#include "Ask/AskAnswerer.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AskLiveServices;

// The two refusals the Ask page offers a way to Settings for.
enum class AskError { notConfigured, remoteNotAccepted };
std::string userMessage(AskError error);

// A failed question: the sentence shown and, for a refusal, which one.
struct AskFailure {
    std::string message;
    std::optional<AskError> kind;
    static AskFailure refused(AskError error) { return {userMessage(error), error}; }
    friend bool operator==(const AskFailure&, const AskFailure&) = default;
};

// The conversation behind the Ask page, in memory only. Main thread.
class AskThread : public QObject {
    Q_OBJECT
public:
    struct Exchange {
        std::string id;  // fresh UUID
        std::string question;
        std::optional<AskAnswer> answer;
        std::optional<std::string> failure;
        std::optional<AskError> failureKind;
        bool isWaiting() const { return !answer && !failure; }
        friend bool operator==(const Exchange&, const Exchange&) = default;
    };
    using Run = std::function<QCoro::Task<std::expected<AskAnswer, AskFailure>>(std::string question,
                                                                                std::vector<AskAnswerer::PriorTurn> history)>;

    static constexpr std::size_t recentLimit = 5;

    explicit AskThread(Run run, QObject* parent = nullptr);
    // The thread the Ask page shows: settings and keys are read afresh for every question.
    static std::unique_ptr<AskThread> live(const AskLiveServices& services, QObject* parent = nullptr);

    const std::vector<Exchange>& exchanges() const noexcept { return m_exchanges; }
    const std::vector<std::string>& recentQuestions() const noexcept { return m_recent; }
    const std::string& draft() const noexcept { return m_draft; }
    void setDraft(std::string draft);

    bool canAsk() const;
    QCoro::Task<> submit();
    QCoro::Task<> ask(std::string question);
    // New Thread: the exchanges and the draft go, the recent questions stay; an answer still on
    // its way is dropped when it lands.
    void clear();

Q_SIGNALS:
    void exchangesChanged();
    void recentQuestionsChanged();
    void draftChanged();

private:
    void remember(const std::string& question);
    std::vector<AskAnswerer::PriorTurn> priorTurns() const;

    Run m_run;
    std::vector<Exchange> m_exchanges;
    std::vector<std::string> m_recent;
    std::string m_draft;
};
