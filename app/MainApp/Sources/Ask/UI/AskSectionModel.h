#pragma once

#include "Ask/AskIndexer.h"
#include "Ask/AskThread.h"
#include "Settings/Store/SettingsDestination.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class AppSettings;

// What the Ask page reaches: a maker of fresh threads, the indexer it reports on, and the ways
// out to a meeting and to Settings.
struct AskSectionServices {
    std::function<std::unique_ptr<AskThread>()> makeThread;
    AskIndexer* indexer = nullptr;  // none: no banner, no meeting count
    AppSettings* settings = nullptr;
    std::function<void(const AskCitation&)> openCitation;
    std::function<void(const SettingsDestination&)> openSettings;
};

// The Ask page's view model: the current thread drawn as plain values, the composer's draft,
// the coverage banner and the provenance line. Main thread.
class AskSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QVariantList exchanges READ exchanges NOTIFY exchangesChanged)
    Q_PROPERTY(bool hasExchanges READ hasExchanges NOTIFY exchangesChanged)
    Q_PROPERTY(QStringList recentQuestions READ recentQuestions NOTIFY recentQuestionsChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canAsk READ canAsk NOTIFY canAskChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY exchangesChanged)
    Q_PROPERTY(QString coverageNotice READ coverageNotice NOTIFY indexChanged)
    Q_PROPERTY(int meetingCount READ meetingCount NOTIFY indexChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY indexChanged)
    Q_PROPERTY(QString betaNotice READ betaNotice NOTIFY settingsChanged)
    Q_PROPERTY(QString provenance READ provenance NOTIFY settingsChanged)
    Q_PROPERTY(QStringList examples READ examples CONSTANT)

public:
    explicit AskSectionModel(AskSectionServices services, QObject* parent = nullptr);
    ~AskSectionModel() override;

    QVariantList exchanges() const;
    bool hasExchanges() const;
    QStringList recentQuestions() const;
    QString draft() const;
    void setDraft(const QString& draft);
    bool canAsk() const;
    QString placeholder() const;
    QString coverageNotice() const;
    int meetingCount() const;
    QString headline() const;
    QString betaNotice() const;
    QString provenance() const;
    QStringList examples() const;

    AskThread* thread() const noexcept { return m_thread.get(); }

    Q_INVOKABLE void submit();
    Q_INVOKABLE void ask(const QString& question);
    Q_INVOKABLE void newThread();
    // The citation `number` of the exchange with `exchangeID`.
    Q_INVOKABLE void openCitation(const QString& exchangeID, int number);
    // "askStatus" or "askChatProvider".
    Q_INVOKABLE void openSettings(const QString& anchor);
    // The page is shown: the banner's count is brought up to date.
    Q_INVOKABLE void shown();
    // A workspace switch: a fresh, empty thread.
    void replaceThread();

Q_SIGNALS:
    void exchangesChanged();
    void recentQuestionsChanged();
    void draftChanged();
    void canAskChanged();
    void indexChanged();
    void settingsChanged();

private:
    void adopt(std::unique_ptr<AskThread> thread);

    AskSectionServices m_services;
    std::unique_ptr<AskThread> m_thread;
    std::vector<QMetaObject::Connection> m_threadConnections;
};
