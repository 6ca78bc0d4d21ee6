#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Tells when the mount table changes (a volume connected or removed): the kernel flags
// /proc/self/mountinfo with POLLPRI, which a socket notifier of the exception kind hears.
class SpeakerReviewMountWatch : public QObject {
    Q_OBJECT
public:
    explicit SpeakerReviewMountWatch(QObject* parent = nullptr);
    ~SpeakerReviewMountWatch() override;

    bool isWatching() const noexcept { return m_fd >= 0; }

Q_SIGNALS:
    void mountsChanged();

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
