#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

class AppSettings;
class AssistantAccessServer;
class MeetingsDatabase;
class NotificationBus;
class RPCServerController;
class ToastCenter;

struct AssistantAccessWiring {
    std::filesystem::path dataDir;
    std::uint16_t port;
    std::shared_ptr<MeetingsDatabase> meetings;
    AppSettings& settings;
    ToastCenter* toasts;
    NotificationBus& notifications;
};

// A new server over the archive, with the token file's token; none without a token.
std::unique_ptr<AssistantAccessServer> makeAssistantAccessServer(const AssistantAccessWiring& wiring);

// The switch that runs the assistant access server while the person consents; `buildServer`
// makes each new server.
std::unique_ptr<RPCServerController> makeAssistantAccess(AppSettings& settings, const std::filesystem::path& dataDir,
                                                         std::function<std::unique_ptr<AssistantAccessServer>()> buildServer);
