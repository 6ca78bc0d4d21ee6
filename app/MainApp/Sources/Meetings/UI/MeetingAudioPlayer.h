#pragma once

#include "Meetings/Playback/MeetingPlaybackSession.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QMediaDevices;
class QTimer;
class VaultKeyProvider;

// The play/pause controller of one window: one meeting's recording at a time, a new session
// per play or resume, pause by ending the session and keeping the position. Callbacks of a
// session that was replaced are ignored by the open counter.
class MeetingAudioPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString recordID READ recordID NOTIFY stateChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)

public:
    enum class State { idle, playing, paused };
    Q_ENUM(State)

    // Without a factory, the default audio output plays.
    explicit MeetingAudioPlayer(std::shared_ptr<const VaultKeyProvider> keys,
                                MeetingPlaybackSession::OutputFactory makeOutput = {}, QObject* parent = nullptr);
    ~MeetingAudioPlayer() override;

    State state() const noexcept { return m_state; }
    QString recordID() const { return m_recordID; }
    double currentTime() const noexcept { return m_currentTime; }
    double duration() const noexcept { return m_duration; }

    // The scope folder is accepted for the callers' sake; folder access needs no grant here.
    void toggle(const std::filesystem::path& url, const QString& recordID, const std::filesystem::path& scopeDir = {});
    void seek(double seconds, const std::filesystem::path& url, const QString& recordID,
              const std::filesystem::path& scopeDir = {});
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void stateChanged();
    void currentTimeChanged();
    void durationChanged();

private:
    std::shared_ptr<MeetingPlaybackSession> openSession(const std::filesystem::path& url);
    void sessionFailed(std::uint64_t id);
    void startPositionUpdates();
    void updatePosition();
    void setState(State state, const QString& recordID);
    void setCurrentTime(double seconds);
    void setDuration(double seconds);

    std::shared_ptr<const VaultKeyProvider> m_keys;
    MeetingPlaybackSession::OutputFactory m_makeOutput;
    State m_state = State::idle;
    QString m_recordID;
    double m_currentTime = 0;
    double m_duration = 0;
    std::shared_ptr<MeetingPlaybackSession> m_session;
    std::unique_ptr<QTimer> m_positionTimer;
    std::unique_ptr<QMediaDevices> m_devices;
    std::uint64_t m_openID = 0;
};
