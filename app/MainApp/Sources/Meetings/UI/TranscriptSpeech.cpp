#include "Meetings/UI/TranscriptSpeech.h"

#include "Meetings/Detail/TranscriptEditingRules.h"
#include "Support/Logging.h"

#include <QMetaEnum>
#include <QTextToSpeech>
#include <QThread>

#include <mutex>

TALLYHOLLOW_LOG(speechLog, "TranscriptSpeech")

// What the view and the engine's thread share. The view may go while the engine still loads;
// it then only cuts the link, so closing a window never waits for the speech service.
struct TranscriptSpeech::Link {
    std::mutex mutex;
    TranscriptSpeech* owner = nullptr;  // none once the view is gone
    QTextToSpeech* engine = nullptr;    // while the thread runs its event loop
};

// The engine lives on its own thread: loading it asks the speech service for its voices, and
// starts the service when it is not running yet, each for a second or more, and a blocking call
// of the service must never hold the window.
class TranscriptSpeech::EngineThread : public QThread {
public:
    explicit EngineThread(std::shared_ptr<Link> link) : m_link(std::move(link))
    {
        setObjectName(QStringLiteral("TranscriptSpeech"));
    }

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
        bool viewGone = false;
        {
            std::lock_guard lock(m_link->mutex);
            viewGone = m_link->owner == nullptr;
            if (!viewGone) {
                m_link->engine = &engine;
            }
        }
        report(stateOf(engine.state()));
        if (!viewGone) {
            exec();  // until the view goes
            std::lock_guard lock(m_link->mutex);
            m_link->engine = nullptr;
        }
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
    // Queued to the view's thread, and only while the view exists.
    void report(EngineState state)
    {
        std::lock_guard lock(m_link->mutex);
        if (TranscriptSpeech* owner = m_link->owner) {
            QMetaObject::invokeMethod(owner, [owner, state] { owner->follow(state); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<Link> m_link;
};

TranscriptSpeech::TranscriptSpeech(QObject* parent) : QObject(parent), m_link(std::make_shared<Link>())
{
    m_link->owner = this;
    auto thread = std::make_unique<EngineThread>(m_link);
    // The thread outlives the view when the engine is still loading; it deletes itself at its end.
    connect(thread.get(), &QThread::finished, thread.get(), &QObject::deleteLater);
    thread.release()->start();
}

TranscriptSpeech::~TranscriptSpeech()
{
    std::lock_guard lock(m_link->mutex);
    m_link->owner = nullptr;
    if (QTextToSpeech* engine = m_link->engine) {
        // Runs on the engine's thread, after anything asked of it before.
        QMetaObject::invokeMethod(engine, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    }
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
    if (!m_available || (!m_speaking && text.isEmpty())) {
        return;
    }
    std::lock_guard lock(m_link->mutex);
    QTextToSpeech* engine = m_link->engine;
    if (!engine) {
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
