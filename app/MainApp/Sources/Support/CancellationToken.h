#pragma once

#include <functional>
#include <stop_token>

// Cooperative cancellation shared by a task and whoever may cancel it.
// Copies share one state; the speech package sees the same state as a std::stop_token.
class CancellationToken {
public:
    CancellationToken() = default;

    void cancel() noexcept { m_source.request_stop(); }
    [[nodiscard]] bool isCancelled() const noexcept { return m_source.stop_requested(); }
    [[nodiscard]] std::stop_token stopToken() const noexcept { return m_source.get_token(); }

    // Runs `onCancel` once when the token is cancelled (at once when it already is),
    // for as long as the returned registration lives.
    using Registration = std::stop_callback<std::function<void()>>;
    [[nodiscard]] Registration onCancel(std::function<void()> onCancel) const
    {
        return Registration(m_source.get_token(), std::move(onCancel));
    }

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept
    {
        return a.m_source == b.m_source;
    }

private:
    std::stop_source m_source;
};
