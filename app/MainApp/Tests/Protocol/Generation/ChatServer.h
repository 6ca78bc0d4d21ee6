#pragma once

#include "LoopbackHttpServer.h"

#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>

#include <chrono>
#include <string>
#include <vector>

// The chat-completions side of an OpenAI-compatible server, on the test's own loopback server.
namespace chattest {

using loopbackhttp::HttpExchange;
using loopbackhttp::HttpRequestSeen;
using loopbackhttp::LoopbackHttpServer;

inline std::string event(const nlohmann::json& payload)
{
    return "data: " + payload.dump() + "\n\n";
}

inline std::string content(const std::string& text)
{
    return event({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
}

inline std::string finish(const std::string& reason)
{
    return event({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", reason}}}}});
}

inline const std::string done = "data: [DONE]\n\n";

// Answers with the stream in pieces of `piece` bytes, `gap` apart, and no Content-Length.
inline LoopbackHttpServer::Handler streamed(std::string stream, std::size_t piece = 0,
                                            std::chrono::milliseconds gap = std::chrono::milliseconds(0))
{
    return [stream = std::move(stream), piece, gap](const HttpRequestSeen&, HttpExchange& exchange) {
        exchange.sendHead(200, {{"Content-Type", "text/event-stream"}}, std::nullopt);
        const std::size_t step = piece == 0 ? stream.size() : piece;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            if (!exchange.send(std::string_view(stream).substr(at, step))) {
                return;
            }
            if (gap.count() > 0 && !exchange.pause(gap)) {
                return;
            }
        }
    };
}

inline nlohmann::json body(const HttpRequestSeen& request)
{
    return nlohmann::json::parse(request.body);
}

}  // namespace chattest
