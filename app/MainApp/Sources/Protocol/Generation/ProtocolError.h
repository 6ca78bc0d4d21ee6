#pragma once

#include "Inference/LlamaRuntime.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// Why a summary back end gave no text. The first nine cases are the back ends' own; the rest
// carry what reaches the caller from below (the built-in runtime, a cancelled call, a request
// that could not be written, a transfer that broke off).
struct ProtocolError {
    enum class Kind {
        cliNotFound,
        cliFailed,
        timeout,
        httpError,
        connectionFailed,
        generationTimedOut,
        modelNotDownloaded,
        emptyProtocol,
        protocolTruncated,
        runtime,
        cancelled,
        requestNotEncodable,
        transferFailed,
    };

    Kind kind = Kind::emptyProtocol;
    std::string tool;  // cliNotFound, cliFailed, timeout
    std::string bin;  // cliNotFound
    long long code = 0;  // cliFailed: exit code; httpError: status; generationTimedOut: seconds
    std::string text;  // cliFailed: stderr; httpError: body; connectionFailed, transferFailed: message; modelNotDownloaded: model
    std::optional<LlamaRuntimeError> runtimeError;  // runtime

    static ProtocolError cliNotFound(std::string tool, std::string bin);
    static ProtocolError cliFailed(std::string tool, long long code, std::string stderrText);
    static ProtocolError timeout(std::string tool);
    static ProtocolError httpError(long long status, std::string body);
    static ProtocolError connectionFailed(std::string message);
    static ProtocolError generationTimedOut(long long seconds);
    static ProtocolError modelNotDownloaded(std::string model);
    static ProtocolError emptyProtocol() { return of(Kind::emptyProtocol); }
    static ProtocolError protocolTruncated() { return of(Kind::protocolTruncated); }
    static ProtocolError runtime(LlamaRuntimeError error);
    static ProtocolError cancelled() { return of(Kind::cancelled); }
    static ProtocolError requestNotEncodable() { return of(Kind::requestNotEncodable); }
    static ProtocolError transferFailed(std::string message);

    std::string userMessage() const;
    friend bool operator==(const ProtocolError&, const ProtocolError&) = default;

private:
    static ProtocolError of(Kind kind)
    {
        ProtocolError error;
        error.kind = kind;
        return error;
    }
};

std::string_view toString(ProtocolError::Kind kind);
std::ostream& operator<<(std::ostream& os, ProtocolError::Kind kind);
std::ostream& operator<<(std::ostream& os, const ProtocolError& error);
