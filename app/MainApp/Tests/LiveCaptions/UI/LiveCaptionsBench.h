#pragma once

#include "LiveCaptions/LiveCaptionsState.h"

#include <QObject>

#include <chrono>
#include <memory>

// A captions state on a clock the test moves, with what the controller would call on it.
class LiveCaptionsBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* captions READ captions CONSTANT)
public:
    LiveCaptionsBench()
        : m_state(std::make_unique<LiveCaptionsState>("Me", "Remote", [this] { return m_now; }, std::chrono::hours(1)))
    {
    }
    QObject* captions() const { return m_state.get(); }
    LiveCaptionsState& state() { return *m_state; }

    Q_INVOKABLE void partial(const QString& text, const QString& channel)
    {
        m_state->applyPartial(text.toStdString(), channelOf(channel));
    }
    Q_INVOKABLE void finalLine(const QString& text, const QString& channel, const QString& speaker)
    {
        m_state->applyFinalized(text.toStdString(), channelOf(channel), speaker.toStdString());
    }
    Q_INVOKABLE void backend(const QString& label) { m_state->setActiveBackend(label.toStdString()); }
    Q_INVOKABLE void advance(double seconds)
    {
        m_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    Q_INVOKABLE void clear() { m_state->clear(); }

private:
    static LiveCaptionChannel channelOf(const QString& channel)
    {
        return channel == QStringLiteral("app") ? LiveCaptionChannel::app : LiveCaptionChannel::mic;
    }
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    std::unique_ptr<LiveCaptionsState> m_state;
};
