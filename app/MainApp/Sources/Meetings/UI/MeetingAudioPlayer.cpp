#include "Meetings/UI/MeetingAudioPlayer.h"

#include "Audio/Store/RecordingReader.h"
#include "Meetings/Playback/AudioSinkOutput.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <sstream>

namespace {
Q_LOGGING_CATEGORY(playerLog, "com.tallyhollow.MeetingAudioPlayer")

template <class E>
QString described(const E& error)
{
    std::ostringstream text;
    text << error;
    return QString::fromStdString(text.str());
}
}  // namespace

MeetingAudioPlayer::MeetingAudioPlayer(std::shared_ptr<const VaultKeyProvider> keys,
                                       MeetingPlaybackSession::OutputFactory makeOutput, QObject* parent)
    : QObject(parent)
    , m_keys(std::move(keys))
    , m_makeOutput(std::move(makeOutput))
    , m_positionTimer(std::make_unique<QTimer>())
{
    if (!m_makeOutput) {
        m_makeOutput = [](int rate, int channels) { return std::make_unique<AudioSinkOutput>(rate, channels); };
    }
    m_positionTimer->setInterval(250);
    connect(m_positionTimer.get(), &QTimer::timeout, this, &MeetingAudioPlayer::updatePosition);
}

MeetingAudioPlayer::~MeetingAudioPlayer()
{
    stop();
}

void MeetingAudioPlayer::setState(State state, const QString& recordID)
{
    if (state == m_state && recordID == m_recordID) {
        return;
    }
    m_state = state;
    m_recordID = recordID;
    Q_EMIT stateChanged();
}

void MeetingAudioPlayer::setCurrentTime(double seconds)
{
    if (seconds != m_currentTime) {
        m_currentTime = seconds;
        Q_EMIT currentTimeChanged();
    }
}

void MeetingAudioPlayer::setDuration(double seconds)
{
    if (seconds != m_duration) {
        m_duration = seconds;
        Q_EMIT durationChanged();
    }
}

void MeetingAudioPlayer::toggle(const std::filesystem::path& url, const QString& recordID,
                                const std::filesystem::path& scopeDir)
{
    if (m_state == State::playing && m_recordID == recordID) {
        const double position = m_session ? m_session->positionSeconds() : m_currentTime;
        const double duration = m_duration;
        stop();
        setCurrentTime(position);
        setDuration(duration);
        setState(State::paused, recordID);
        return;
    }
    if (m_state == State::paused && m_recordID == recordID) {
        seek(m_currentTime, url, recordID, scopeDir);
        return;
    }
    if (const auto session = openSession(url)) {
        session->play();
        startPositionUpdates();
        setState(State::playing, recordID);
    }
}

void MeetingAudioPlayer::seek(double seconds, const std::filesystem::path& url, const QString& recordID,
                              const std::filesystem::path&)
{
    std::shared_ptr<MeetingPlaybackSession> session;
    if (m_session && m_state != State::idle && m_recordID == recordID) {
        session = m_session;
    } else {
        session = openSession(url);
    }
    if (!session) {
        return;
    }
    if (auto sought = session->seek(seconds); !sought) {
        qCWarning(playerLog).noquote() << "playback_seek_failed:" << described(sought.error());
        stop();
        return;
    }
    setCurrentTime(session->positionSeconds());
    setState(State::playing, recordID);
    startPositionUpdates();
}

void MeetingAudioPlayer::stop()
{
    ++m_openID;
    if (m_session) {
        m_session->stop();
        m_session.reset();
    }
    m_positionTimer->stop();
    setCurrentTime(0);
    setDuration(0);
    setState(State::idle, QString());
}

std::shared_ptr<MeetingPlaybackSession> MeetingAudioPlayer::openSession(const std::filesystem::path& url)
{
    stop();
    const std::uint64_t id = m_openID;
    auto reader = RecordingReader::open(url, m_keys ? m_keys->currentKey() : std::nullopt);
    if (!reader) {
        qCWarning(playerLog).noquote() << "playback_failed:" << described(reader.error());
        stop();
        return nullptr;
    }
    const QPointer<MeetingAudioPlayer> self(this);
    MeetingPlaybackSession::Callbacks callbacks;
    callbacks.onEnded = [self, id](std::uint64_t) {
        if (self && id == self->m_openID) {
            self->stop();
        }
    };
    callbacks.onFailed = [self, id](std::uint64_t, const MeetingAudioSourceError& error) {
        if (self) {
            qCWarning(playerLog).noquote() << "playback_stream_failed:" << described(error);
            self->sessionFailed(id);
        }
    };
    // The application object outlives every player; the work checks its player on arrival.
    callbacks.postToMain = [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
    auto session = MeetingPlaybackSession::open(std::move(*reader), m_makeOutput, std::move(callbacks));
    if (!session) {
        qCWarning(playerLog).noquote() << "playback_failed:" << described(session.error());
        stop();
        return nullptr;
    }
    m_session = *session;
    if (!m_devices) {
        // Watched from the first playback on: a player that never plays never holds a
        // sound-server connection. A new default output is the route change: the session
        // continues where it was.
        m_devices = std::make_unique<QMediaDevices>();
        connect(m_devices.get(), &QMediaDevices::audioOutputsChanged, this, [this] {
            if (m_session) {
                m_session->handleRouteChange();
            }
        });
    }
    setDuration(m_session->duration());
    return m_session;
}

void MeetingAudioPlayer::sessionFailed(std::uint64_t id)
{
    if (id == m_openID) {
        stop();
    }
}

void MeetingAudioPlayer::startPositionUpdates()
{
    m_positionTimer->stop();
    updatePosition();  // at once, then four times a second
    m_positionTimer->start();
}

void MeetingAudioPlayer::updatePosition()
{
    if (!m_session) {
        m_positionTimer->stop();
        return;
    }
    setCurrentTime(m_session->positionSeconds());
}
