#pragma once

#include "AudioUtilities.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <vector>

namespace livecaptionstest {

// Runs the event loop until `condition` holds or `timeout` passes; whether it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A 16 kHz mono buffer of `count` samples, each `value`.
inline audiotap::LiveAudioBuffer monoBuffer(std::size_t count, float value = 0.0f, int rate = 16000, int channels = 1)
{
    audiotap::LiveAudioBuffer buffer;
    buffer.samples.assign(count * std::size_t(channels), value);
    buffer.sampleRate = rate;
    buffer.channelCount = channels;
    return buffer;
}

}  // namespace livecaptionstest
