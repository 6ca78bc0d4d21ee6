#include "Meetings/UI/TranscriptSpeech.h"

#include "Meetings/Detail/TranscriptEditingRules.h"
#include "Support/Logging.h"

#include <QMetaEnum>
#include <QTextToSpeech>
#include <QThread>

#include <atomic>

TALLYHOLLOW_LOG(speechLog, "TranscriptSpeech")

// The engine lives on its own thread: loading it asks the speech service for its voices, and
// starting the service when it is not running yet, each for a second or more, and a blocking
// call of the service must never hold the window.
class TranscriptSpeech::EngineThread : public QThread {
public:
    explicit EngineThread(TranscriptSpeech* owner) : m_owner(owner) { setObjectName(QStringLiteral("TranscriptSpeech")); }

    // The engine while the thread runs its event loop; commands reach it queued.
    QTextToSpeech* engine() const noexcept { return m_engine.load(); }

protected:
    void run() override
    {
        // Constructing with no plug-in installed only warns; ask first.
        if (QTextToSpeech::availableEngines().isEmpty()) {
            qCInfo(speechLog) << "No speech engine installed; Start Speaking is left out";
            report(EngineState::error);
            return;
        }
        QTextToSpeech engine;
        if (engine.state() == QTextToSpeech::Error) {
            const char* reason = QMetaEnum::fromType<QTextToSpeech::ErrorReason>().valueToKey(int(engine.errorReason()));
            qCInfo(speechLog).noquote() << QStringLiteral("Speech engine %1 unavailable (%2); Start Speaking is left out")
                                               .arg(engine.engine(), QString::fromLatin1(reason));
        }
        QObject::connect(&engine, &QTextToSpeech::stateChanged, &engine,
                         [this](QTextToSpeech::State state) { report(stateOf(state)); });
        m_engine = &engine;
        report(stateOf(engine.state()));
        if (!isInterruptionRequested()) {
            exec();
        }
        m_engine = nullptr;
        // Speech started from a closed view would go on with nothing left to stop it.
        if (engine.state() == QTextToSpeech::Speaking || engine.state() == QTextToSpeech::Paused) {
            engine.stop(QTextToSpeech::BoundaryHint::Immediate);
        }
    }

private:
    static EngineState stateOf(QTextToSpeech::State state)
    {
        switch (state) {
        case QTextToSpeech::Ready: return EngineState::ready;
        case QTextToSpeech::Speaking:
        case QTextToSpeech::Paused: return EngineState::speaking;
        case QTextToSpeech::Error: return EngineState::error;
        }
        return EngineState::error;
    }
    // Queued to the owner's thread; dropped once the owner is gone.
    void report(EngineState state)
    {
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, state] { owner->follow(state); }, Qt::QueuedConnection);
    }

    TranscriptSpeech* m_owner;
    std::atomic<QTextToSpeech*> m_engine = nullptr;
};

TranscriptSpeech::TranscriptSpeech(QObject* parent) : QObject(parent), m_thread(std::make_unique<EngineThread>(this))
{
    m_thread->start();
}

TranscriptSpeech::~TranscriptSpeech()
{
    m_thread->requestInterruption();
    m_thread->quit();
    m_thread->wait();
}

void TranscriptSpeech::follow(EngineState state)
{
    const bool available = state != EngineState::error;
    const bool speaking = state == EngineState::speaking;
    const bool changed = !m_answered || available != m_available || speaking != m_speaking;
    m_answered = true;
    m_available = available;
    m_speaking = speaking;
    if (changed) {
        Q_EMIT stateChanged();
    }
}

QVariantMap TranscriptSpeech::turnMenu(int selectionLength, int textLength) const
{
    const auto menu = TranscriptTurnMenu::of(selectionLength, textLength, m_available, m_speaking);
    return {{QStringLiteral("correctEnabled"), menu.correctEnabled},
            {QStringLiteral("copyEnabled"), menu.copyEnabled},
            {QStringLiteral("selectAllEnabled"), menu.selectAllEnabled},
            {QStringLiteral("showsSpeech"), menu.speech != TranscriptTurnMenu::Speech::none},
            {QStringLiteral("speechTitle"), QString::fromStdString(TranscriptTurnMenu::speechTitle(menu.speech))},
            {QStringLiteral("speechEnabled"), menu.speechEnabled}};
}

void TranscriptSpeech::startOrStop(const QString& text)
{
    QTextToSpeech* engine = m_thread->engine();
    if (!engine || !m_available || (!m_speaking && text.isEmpty())) {
        return;
    }
    const bool stop = m_speaking;
    QMetaObject::invokeMethod(
        engine,
        [engine, stop, text] {
            if (stop) {
                engine->stop(QTextToSpeech::BoundaryHint::Immediate);
            } else {
                engine->say(text);
            }
        },
        Qt::QueuedConnection);
}
