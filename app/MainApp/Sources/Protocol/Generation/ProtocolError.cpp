#include "Protocol/Generation/ProtocolError.h"

#include <ostream>

ProtocolError ProtocolError::cliNotFound(std::string tool, std::string bin)
{
    ProtocolError error = of(Kind::cliNotFound);
    error.tool = std::move(tool);
    error.bin = std::move(bin);
    return error;
}

ProtocolError ProtocolError::cliFailed(std::string tool, long long code, std::string stderrText)
{
    ProtocolError error = of(Kind::cliFailed);
    error.tool = std::move(tool);
    error.code = code;
    error.text = std::move(stderrText);
    return error;
}

ProtocolError ProtocolError::timeout(std::string tool)
{
    ProtocolError error = of(Kind::timeout);
    error.tool = std::move(tool);
    return error;
}

ProtocolError ProtocolError::httpError(long long status, std::string body)
{
    ProtocolError error = of(Kind::httpError);
    error.code = status;
    error.text = std::move(body);
    return error;
}

ProtocolError ProtocolError::connectionFailed(std::string message)
{
    ProtocolError error = of(Kind::connectionFailed);
    error.text = std::move(message);
    return error;
}

ProtocolError ProtocolError::generationTimedOut(long long seconds)
{
    ProtocolError error = of(Kind::generationTimedOut);
    error.code = seconds;
    return error;
}

ProtocolError ProtocolError::modelNotDownloaded(std::string model)
{
    ProtocolError error = of(Kind::modelNotDownloaded);
    error.text = std::move(model);
    return error;
}

ProtocolError ProtocolError::runtime(LlamaRuntimeError runtimeError)
{
    ProtocolError error = of(Kind::runtime);
    error.runtimeError = std::move(runtimeError);
    return error;
}

ProtocolError ProtocolError::transferFailed(std::string message)
{
    ProtocolError error = of(Kind::transferFailed);
    error.text = std::move(message);
    return error;
}

std::string ProtocolError::userMessage() const
{
    switch (kind) {
    case Kind::cliNotFound:
        return tool + " not found at '" + bin + "'. Choose it in Settings, or install it";
    case Kind::cliFailed:
        return tool + " exited with code " + std::to_string(code) + (text.empty() ? "" : ": " + text);
    case Kind::timeout:
        return tool + " took too long (>10 min)";
    case Kind::httpError:
        return "HTTP " + std::to_string(code) + (text.empty() ? "" : ": " + text);
    case Kind::connectionFailed:
        return "Connection failed: " + text;
    case Kind::generationTimedOut:
        return "Summary generation timed out after " + std::to_string(code)
               + "s. The LLM endpoint is stuck or too slow. Try a smaller model or shorter context.";
    case Kind::modelNotDownloaded:
        return "Model '" + text + "' is not downloaded. Open Settings \u2192 Summary and download it first.";
    case Kind::emptyProtocol:
        return "Summary is empty. The assistant returned no text";
    case Kind::protocolTruncated:
        return "Summary was cut off before finishing (model hit its output/context limit). Raise the limit or "
               "shorten the transcript.";
    case Kind::runtime:
        return runtimeError ? runtimeError->userMessage() : "The built-in runtime is unavailable.";
    case Kind::cancelled:
        return "Summary generation was cancelled.";
    case Kind::requestNotEncodable:
        return "The request to the language model couldn't be written.";
    case Kind::transferFailed:
        return text;
    }
    return {};
}

std::string_view toString(ProtocolError::Kind kind)
{
    switch (kind) {
    case ProtocolError::Kind::cliNotFound: return "cliNotFound";
    case ProtocolError::Kind::cliFailed: return "cliFailed";
    case ProtocolError::Kind::timeout: return "timeout";
    case ProtocolError::Kind::httpError: return "httpError";
    case ProtocolError::Kind::connectionFailed: return "connectionFailed";
    case ProtocolError::Kind::generationTimedOut: return "generationTimedOut";
    case ProtocolError::Kind::modelNotDownloaded: return "modelNotDownloaded";
    case ProtocolError::Kind::emptyProtocol: return "emptyProtocol";
    case ProtocolError::Kind::protocolTruncated: return "protocolTruncated";
    case ProtocolError::Kind::runtime: return "runtime";
    case ProtocolError::Kind::cancelled: return "cancelled";
    case ProtocolError::Kind::requestNotEncodable: return "requestNotEncodable";
    case ProtocolError::Kind::transferFailed: return "transferFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, ProtocolError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const ProtocolError& error)
{
    return os << toString(error.kind) << " (" << error.userMessage() << ")";
}
