#include "Meetings/UI/SpeakerReviewMountWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

SpeakerReviewMountWatch::SpeakerReviewMountWatch(QObject* parent)
    : QObject(parent)
    , m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0) {
        return;  // no mount table to watch: the review audio is checked when the sheet opens only
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        // The flag stays raised until the table is read again from the start.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
        Q_EMIT mountsChanged();
    });
}

SpeakerReviewMountWatch::~SpeakerReviewMountWatch()
{
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}
