#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

// Reads selected transcript text aloud through the desktop's speech service (Qt's text to
// speech, over speech-dispatcher). Without a working engine the command is left out of the turn
// menus rather than shown disabled with nothing to say why.
class TranscriptSpeech : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY stateChanged)
    Q_PROPERTY(bool speaking READ speaking NOTIFY stateChanged)

public:
    // Loads the desktop's default engine on a thread of its own.
    explicit TranscriptSpeech(QObject* parent = nullptr);
    ~TranscriptSpeech() override;

    bool available() const noexcept { return m_available; }
    bool speaking() const noexcept { return m_speaking; }
    // The engine has loaded or failed to; until then it counts as unavailable.
    bool hasAnswered() const noexcept { return m_answered; }

    // The turn menu for a selection of that many UTF-16 units in a text of that length:
    // correctEnabled, copyEnabled, selectAllEnabled, showsSpeech, speechTitle, speechEnabled.
    Q_INVOKABLE QVariantMap turnMenu(int selectionLength, int textLength) const;
    // The speech command: reads `text` aloud, or stops when something is being read.
    Q_INVOKABLE void startOrStop(const QString& text);

Q_SIGNALS:
    void stateChanged();

private:
    class EngineThread;
    struct Link;
    enum class EngineState { error, ready, speaking };
    void follow(EngineState state);

    std::shared_ptr<Link> m_link;
    bool m_answered = false;
    bool m_available = false;
    bool m_speaking = false;
};
