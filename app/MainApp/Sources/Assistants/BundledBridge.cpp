#include "Assistants/BundledBridge.h"

#include "Protocol/CLI/AssistantBinaryDiscovery.h"

#include <QCoreApplication>

namespace BundledBridge {

std::optional<std::filesystem::path> url(const std::filesystem::path& applicationDir)
{
    const auto path = applicationDir / "tallyhollow-mcp";
    if (!isExecutableFile(path.string())) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> url()
{
    return url(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()));
}

}  // namespace BundledBridge
