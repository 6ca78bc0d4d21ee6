#pragma once

#include "Support/CancellationToken.h"

#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Serialises the naming dialog's requests to cut and play a voice sample: a new request or a
// cancellation makes every earlier one stale, only the latest may report that it finished or
// failed, and a cut file that never reached the player is deleted. GUI thread only.
class SpeakerSnippetRequestCoordinator : public QObject {
    Q_OBJECT

public:
    // A freshly cut snippet file, or none; the error is a user sentence.
    using Load = std::function<QCoro::Task<std::expected<std::optional<std::filesystem::path>, std::string>>()>;
    // Starts playback and gives its length in seconds.
    using Play = std::function<std::expected<double, std::string>(const std::filesystem::path&)>;

    using QObject::QObject;

    void cancel();
    void start(Load load, Play play, std::function<void()> onFinish, std::function<void(const std::string&)> onFailure);
    const QUuid& generation() const noexcept { return m_generation; }

private:
    QCoro::Task<void> run(QUuid generation, CancellationToken cancelled, Load load, Play play,
                          std::function<void()> onFinish, std::function<void(const std::string&)> onFailure);
    bool current(const QUuid& generation, const CancellationToken& cancelled) const
    {
        return !cancelled.isCancelled() && generation == m_generation;
    }

    QUuid m_generation = QUuid::createUuid();
    std::optional<CancellationToken> m_task;
};
