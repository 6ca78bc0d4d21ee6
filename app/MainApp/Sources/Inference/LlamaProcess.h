#pragma once

#include "Inference/LlamaLaunchPlan.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct LlamaProcessError {
    enum class Kind { launchFailed };
    Kind kind = Kind::launchFailed;
    std::string detail;  // the platform's reason

    std::string userMessage() const;
    friend bool operator==(const LlamaProcessError&, const LlamaProcessError&) = default;
};

// A child the supervisor drives; the supervisor never makes process calls itself.
class SupervisedProcess {
public:
    virtual ~SupervisedProcess() = default;

    virtual bool isRunning() const = 0;
    // The most recent standard-error output, at most 8,192 characters.
    virtual std::string stderrTail() const = 0;
    // Launches the child; `onExit` later receives its status on the main thread, once. Not
    // called when launching fails.
    virtual std::expected<void, LlamaProcessError> run(std::function<void(int status)> onExit) = 0;
    virtual void terminate() = 0;  // SIGTERM if running
    virtual void kill() = 0;       // SIGKILL if running
    // Blocks in 25 ms steps until the child is gone or `timeout` has passed (at least one step).
    virtual void waitForExit(double timeout) = 0;
    virtual std::optional<std::int64_t> processID() const = 0;
};

// The last part of a child's standard error, counted in user-perceived characters.
class StderrRing {
public:
    static constexpr int capacity = 8192;

    void append(const QString& text);
    QString text() const;

private:
    mutable std::mutex m_lock;
    QString m_text;
};

// llama-server launched from a plan, on the thread that calls run() (the GUI thread), whose
// death takes the child along.
class LlamaProcess final : public SupervisedProcess {
public:
    explicit LlamaProcess(LlamaLaunchPlan plan,
                          QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    ~LlamaProcess() override;
    LlamaProcess(const LlamaProcess&) = delete;
    LlamaProcess& operator=(const LlamaProcess&) = delete;

    bool isRunning() const override;
    std::string stderrTail() const override;
    std::expected<void, LlamaProcessError> run(std::function<void(int status)> onExit) override;
    void terminate() override;
    void kill() override;
    void waitForExit(double timeout) override;
    std::optional<std::int64_t> processID() const override;

private:
    LlamaLaunchPlan m_plan;
    QProcessEnvironment m_environment;
    QProcess m_process;
    StderrRing m_stderr;
};

// Runtimes left behind by an earlier run of the application.
namespace LlamaRuntimeReaper {

// Kills every process running `server` (also when its file was replaced since, " (deleted)")
// whose parent is no longer a running instance of `application`: an orphan. Another instance's
// live runtime, and our own process, are spared. Returns how many were signalled.
int reapStrays(const std::filesystem::path& server, const std::filesystem::path& application);
// With the bundled runtime and our own executable; nothing when there is no runtime.
void reapStrays();

}  // namespace LlamaRuntimeReaper
