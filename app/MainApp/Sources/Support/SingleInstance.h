#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

struct SingleInstanceError {
    enum class Kind { heldByAnotherInstance, lockFailed, busUnavailable, noAnswer };
    Kind kind;
    int systemError = 0;

    std::string userMessage() const;
    friend bool operator==(const SingleInstanceError&, const SingleInstanceError&) = default;
};

// An exclusive lock on a file in the data folder, held for the life of the process.
// The descriptor is close-on-exec, so child processes never keep the lock alive.
class SingleInstanceLock {
public:
    static constexpr const char* fileName = ".tallyhollow.lock";

    [[nodiscard]] static std::expected<SingleInstanceLock, SingleInstanceError> acquire(
        const std::filesystem::path& dataDir);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

private:
    explicit SingleInstanceLock(int fd) noexcept : m_fd(fd) {}
    int m_fd{-1};
};

// The running instance's D-Bus endpoint: a later launch for the same data folder asks it
// to show its main window, and hands it the switches it was started with, instead of
// starting a second copy.
class InstanceActivation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tallyhollow.Tallyhollow.Instance")
public:
    static constexpr const char* objectPath = "/com/tallyhollow/Tallyhollow/Instance";

    explicit InstanceActivation(QObject* parent = nullptr);

    // One bus name per data folder, so instances over different folders do not collide.
    static QString serviceName(const std::filesystem::path& dataDir);

    [[nodiscard]] std::expected<void, SingleInstanceError> publish(const std::filesystem::path& dataDir);

    // Retries until the running instance has published itself or `timeout` passes.
    [[nodiscard]] static std::expected<void, SingleInstanceError> requestShowMainWindow(
        const std::filesystem::path& dataDir, const QStringList& switches, std::chrono::milliseconds timeout);

public Q_SLOTS:
    Q_SCRIPTABLE void ShowMainWindow(const QStringList& switches);

Q_SIGNALS:
    void showMainWindowRequested(const QStringList& switches);
};
