#pragma once

#include "Inference/LlamaRuntime.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;

// What a lease hands its operation: the running server and the network session that reaches it.
// Both belong to the gate and stay valid for the whole operation.
struct LocalRuntimeAccess {
    LlamaEndpoint endpoint;
    QNetworkAccessManager* session = nullptr;
};

// The one way summary generation, Ask and the pipeline use the local runtime: the runtime is
// kept up (at least `contextTokens` large) while the operation runs, and not stopped or
// restarted for anyone else meanwhile.
class LocalRuntimeGate {
public:
    virtual ~LocalRuntimeGate() = default;

    // Runs `operation` under a lease. Gives the runtime's failure when no lease could be had;
    // the operation's own outcome travels back through what it captured.
    virtual QCoro::Task<std::optional<LlamaRuntimeError>> runLeased(
        int contextTokens, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation) = 0;

    // The operation's result, or the runtime's failure. A failing operation reports its failure
    // in its own result type (for example std::expected), which is handed back unchanged.
    template <class Result>
    QCoro::Task<std::expected<Result, LlamaRuntimeError>> withRunningServer(
        int contextTokens, std::function<QCoro::Task<Result>(LocalRuntimeAccess)> operation)
    {
        std::optional<Result> result;
        std::function<QCoro::Task<void>(LocalRuntimeAccess)> wrapped =
            [&result, operation = std::move(operation)](LocalRuntimeAccess access) {
                return storeResult(operation, std::move(access), &result);
            };
        auto leased = runLeased(contextTokens, std::move(wrapped));
        std::optional<LlamaRuntimeError> failure = co_await std::move(leased);
        if (failure)
            co_return std::unexpected(std::move(*failure));
        if (!result)  // a gate that reported no failure but never ran the operation
            co_return std::unexpected(LlamaRuntimeError::notReady("The built-in runtime is unavailable."));
        co_return std::move(*result);
    }

private:
    template <class Result>
    static QCoro::Task<void> storeResult(std::function<QCoro::Task<Result>(LocalRuntimeAccess)> operation,
                                         LocalRuntimeAccess access, std::optional<Result>* out)
    {
        auto task = operation(std::move(access));
        out->emplace(co_await std::move(task));
    }
};
