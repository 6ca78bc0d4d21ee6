#include "ProgressEmitter.h"

#include <algorithm>

namespace vocalbrook {

std::expected<std::optional<double>, ProgressFailure> ProgressStream::next()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return !m_values.empty() || m_finished; });
    if (!m_values.empty()) {
        const double value = m_values.front();
        m_values.pop_front();
        return value;
    }
    if (m_failure) return std::unexpected(*m_failure);
    return std::nullopt;
}

void ProgressStream::yield(double value)
{
    {
        const std::lock_guard guard(m_lock);
        if (m_finished) return;
        m_values.push_back(value);
    }
    m_changed.notify_all();
}

void ProgressStream::finish(std::optional<ProgressFailure> failure)
{
    {
        const std::lock_guard guard(m_lock);
        if (m_finished) return;
        m_finished = true;
        m_failure = std::move(failure);
    }
    m_changed.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession()
{
    const std::lock_guard guard(m_lock);
    if (m_streamStorage) return m_streamStorage;
    auto stream = std::make_shared<ProgressStream>();
    m_streamStorage = stream;
    m_continuation = stream;
    m_isActive = true;
    stream->yield(0.0);
    return stream;
}

void ProgressEmitter::report(double progress)
{
    const std::lock_guard guard(m_lock);
    if (!m_isActive || !m_continuation) return;
    m_continuation->yield(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession()
{
    const std::lock_guard guard(m_lock);
    if (!m_isActive) return;
    if (m_continuation) {
        m_continuation->yield(1.0);
        m_continuation->finish(std::nullopt);
    }
    m_continuation.reset();
    m_streamStorage.reset();
    m_isActive = false;
}

void ProgressEmitter::failSession(ProgressFailure failure)
{
    const std::lock_guard guard(m_lock);
    if (m_continuation) m_continuation->finish(std::move(failure));
    m_continuation.reset();
    m_streamStorage.reset();
    m_isActive = false;
}

bool ProgressEmitter::isActive() const
{
    const std::lock_guard guard(m_lock);
    return m_isActive;
}

}  // namespace vocalbrook
