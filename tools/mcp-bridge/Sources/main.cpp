// The companion MCP server: MCP over standard input and output, each tool call forwarded to
// the application's loopback API.
#include "BridgeTools.h"
#include "MCPServer.h"
#include "StdioTransport.h"

#include "Support/AppPaths.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const Environment environment = AppPaths::processEnvironment();
    const std::filesystem::path tokenFile =
        AppPaths::resolveDataDir(environment, PlatformFolders::fromSystem(environment)) / ".mcp-token";

    StdioTransport transport(0, 1);
    MCPServer server(transport, {BridgeTools::all, [tokenFile](std::string name, nlohmann::json arguments) {
                                     return BridgeTools::call(std::move(name), std::move(arguments), tokenFile);
                                 }});
    QObject::connect(&transport, &StdioTransport::lineReceived, &server, &MCPServer::handle);
    QObject::connect(&transport, &StdioTransport::finished, &application, [] { QCoreApplication::exit(0); });
    transport.connect();
    return application.exec();
}
