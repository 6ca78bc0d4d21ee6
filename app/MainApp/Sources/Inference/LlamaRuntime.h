#pragma once

#include "Support/AppPaths.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Where the llama-server executable is found. No package ships it, so it is the file named by
// TALLYHOLLOW_LLAMA_SERVER (an absolute path), else "llama-server" beside our own executable.
namespace BundledRuntime {

inline constexpr const char* serverVariable = "TALLYHOLLOW_LLAMA_SERVER";
inline constexpr const char* missingMessage = "The built-in runtime is missing from this build.";

std::optional<std::filesystem::path> serverURL(const Environment& environment,
                                               const std::filesystem::path& executableFolder);
// The running process's answer.
std::optional<std::filesystem::path> serverURL();

}  // namespace BundledRuntime

// Address and credentials of one running server; new for every start.
struct LlamaEndpoint {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string apiKey;
    std::string baseURL;    // http://127.0.0.1:<port>/v1
    std::string healthURL;  // http://127.0.0.1:<port>/health

    static LlamaEndpoint make(int port, std::string apiKey);
    // Free a moment ago only: another program may bind it before the child does.
    static std::optional<int> freeLoopbackPort();
    // Whether something now listens on the loopback port, as a server binding it would find.
    static bool loopbackPortTaken(int port);
    static std::string randomAPIKey();

    friend bool operator==(const LlamaEndpoint&, const LlamaEndpoint&) = default;
};

// Timing and retry constants of the supervisor, in seconds.
struct LlamaSupervisorPolicy {
    double healthFastInterval = 0.1;
    double healthFastWindow = 2.0;
    double healthSlowInterval = 0.25;
    double healthTimeout = 30.0;
    double idleShutdown = 300.0;
    double terminationGrace = 2.0;
    double quitGrace = 0.25;
    double serverSleepIdle = 120.0;
    std::map<std::string, std::string> chatPresetExtras;
    double contextWait = 300.0;
    double backoffCap = 30.0;
    int breakerThreshold = 3;
    double breakerWindow = 600.0;

    static LlamaSupervisorPolicy live() { return {}; }
    // min(backoffCap, 0.5 × 2^(n − 1)) after n consecutive failures.
    double restartDelay(int consecutiveFailures) const;

    friend bool operator==(const LlamaSupervisorPolicy&, const LlamaSupervisorPolicy&) = default;
};

enum class LlamaRuntimeState { stopped, starting, ready };
std::string_view toString(LlamaRuntimeState state) noexcept;

struct LlamaRuntimeError {
    struct NotReady {
        std::string message;
        friend bool operator==(const NotReady&, const NotReady&) = default;
    };
    struct ContextTooSmall {
        int needed = 0;
        int available = 0;
        friend bool operator==(const ContextTooSmall&, const ContextTooSmall&) = default;
    };
    std::variant<NotReady, ContextTooSmall> value;

    static LlamaRuntimeError notReady(std::string message) { return {NotReady{std::move(message)}}; }
    static LlamaRuntimeError contextTooSmall(int needed, int available) { return {ContextTooSmall{needed, available}}; }

    std::string userMessage() const;
    friend bool operator==(const LlamaRuntimeError&, const LlamaRuntimeError&) = default;
};

enum class LlamaHealthVerdict { ready, notReady };

// One health probe's answer: 2xx is ready; 503 "no slot available" is a busy but ready server.
LlamaHealthVerdict healthVerdict(std::optional<int> status, std::string_view body);
