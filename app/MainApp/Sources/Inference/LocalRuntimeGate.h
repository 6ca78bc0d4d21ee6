#pragma once

#include "Inference/LlamaRuntime.h"

#include <QCoro/QCoroTask>

#include <cstdint>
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
    // The lease this access belongs to (0: none); a lease taken inside the operation passes it on.
    std::uint64_t lease = 0;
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

    // A lease taken inside the operation of the lease `outer` belongs to: it never waits for
    // room to grow the runtime (it would wait for its own outer lease), and it still counts.
    virtual QCoro::Task<std::optional<LlamaRuntimeError>> runNestedLeased(
        const LocalRuntimeAccess& outer, int contextTokens, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation)
    {
        (void)outer;
        return runLeased(contextTokens, std::move(operation));
    }

    // The operation's result, or the runtime's failure. A failing operation reports its failure
    // in its own result type (for example std::expected), which is handed back unchanged.
    template <class Result>
    QCoro::Task<std::expected<Result, LlamaRuntimeError>> withRunningServer(
        int contextTokens, std::function<QCoro::Task<Result>(LocalRuntimeAccess)> operation)
    {
        std::optional<Result> result;
        // Named, not a temporary: GCC 12 destroys a temporary passed by value to a coroutine twice.
        auto wrapped = storingInto(&result, std::move(operation));
        auto leased = runLeased(contextTokens, std::move(wrapped));
        std::optional<LlamaRuntimeError> failure = co_await std::move(leased);
        co_return finished(std::move(failure), std::move(result));
    }

    // The same from inside the operation of the lease that `outer` belongs to.
    template <class Result>
    QCoro::Task<std::expected<Result, LlamaRuntimeError>> withRunningServer(
        LocalRuntimeAccess outer, int contextTokens, std::function<QCoro::Task<Result>(LocalRuntimeAccess)> operation)
    {
        std::optional<Result> result;
        auto wrapped = storingInto(&result, std::move(operation));
        auto leased = runNestedLeased(outer, contextTokens, std::move(wrapped));
        std::optional<LlamaRuntimeError> failure = co_await std::move(leased);
        co_return finished(std::move(failure), std::move(result));
    }

private:
    template <class Result>
    static std::function<QCoro::Task<void>(LocalRuntimeAccess)> storingInto(
        std::optional<Result>* result, std::function<QCoro::Task<Result>(LocalRuntimeAccess)> operation)
    {
        return [result, operation = std::move(operation)](LocalRuntimeAccess access) {
            return storeResult(operation, std::move(access), result);
        };
    }

    template <class Result>
    static std::expected<Result, LlamaRuntimeError> finished(std::optional<LlamaRuntimeError> failure,
                                                             std::optional<Result> result)
    {
        if (failure)
            return std::unexpected(std::move(*failure));
        if (!result)  // a gate that reported no failure but never ran the operation
            return std::unexpected(LlamaRuntimeError::notReady("The built-in runtime is unavailable."));
        return std::move(*result);
    }

    template <class Result>
    static QCoro::Task<void> storeResult(std::function<QCoro::Task<Result>(LocalRuntimeAccess)> operation,
                                         LocalRuntimeAccess access, std::optional<Result>* out)
    {
        auto task = operation(std::move(access));
        out->emplace(co_await std::move(task));
    }
};
