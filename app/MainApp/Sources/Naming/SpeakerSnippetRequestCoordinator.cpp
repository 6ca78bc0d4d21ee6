#include "Naming/SpeakerSnippetRequestCoordinator.h"

#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <system_error>

void SpeakerSnippetRequestCoordinator::cancel()
{
    m_generation = QUuid::createUuid();
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
}

void SpeakerSnippetRequestCoordinator::start(Load load, Play play, std::function<void()> onFinish,
                                             std::function<void(const std::string&)> onFailure)
{
    cancel();
    CancellationToken token;
    m_task = token;
    run(m_generation, token, std::move(load), std::move(play), std::move(onFinish), std::move(onFailure));
}

QCoro::Task<void> SpeakerSnippetRequestCoordinator::run(QUuid generation, CancellationToken cancelled, Load load,
                                                        Play play, std::function<void()> onFinish,
                                                        std::function<void(const std::string&)> onFailure)
{
    QPointer<SpeakerSnippetRequestCoordinator> self(this);
    auto loading = load();
    const auto loaded = co_await std::move(loading);
    if (!self) {
        if (loaded && *loaded) {
            std::error_code ignored;
            std::filesystem::remove(**loaded, ignored);
        }
        co_return;
    }
    if (!loaded) {
        if (current(generation, cancelled)) {
            onFailure(loaded.error());
        }
        co_return;
    }
    if (!*loaded) {
        co_return;
    }
    const std::filesystem::path file = **loaded;
    // Until the player has it, the cut file is this request's to delete.
    const auto discard = [&file] {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    };
    if (!current(generation, cancelled)) {
        discard();
        co_return;
    }
    const auto length = play(file);
    if (!length) {
        discard();
        if (current(generation, cancelled)) {
            onFailure(length.error());
        }
        co_return;
    }
    // QTimer waits on the monotonic clock; a cancellation ends the wait early.
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    wait.start(std::chrono::milliseconds(static_cast<long long>((*length + 0.1) * 1000.0)));
    // Cancelling (on this thread) cuts the wait short.
    const auto stop = cancelled.onCancel([&wait] { wait.start(0); });
    co_await qCoro(&wait, &QTimer::timeout);
    if (self && current(generation, cancelled)) {
        onFinish();
    }
}
