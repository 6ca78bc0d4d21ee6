// The companion MCP server: MCP over standard input and output, each tool call forwarded to
// the application's loopback API.
#include "BridgeTools.h"
#include "MCPServer.h"
#include "StdioTransport.h"

#include "Support/AppPaths.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>


int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const Environment environment = AppPaths::processEnvironment();
    const std::filesystem::path tokenFile =
        AppPaths::resolveDataDir(environment, PlatformFolders::fromSystem(environment)) / ".mcp-token";

    // The token must never reach an http_proxy of the environment.
    QNetworkAccessManager session;
    session.setProxy(QNetworkProxy::NoProxy);
    APIVersionGate gate;
    const QUrl baseURL = AppAPIClient::baseURL(environment);

    StdioTransport transport(0, 1);
    MCPServer server(transport, {BridgeTools::all, [&](std::string name, nlohmann::json arguments) {
                                     return BridgeTools::handleToolCall(std::move(name), std::move(arguments), tokenFile, gate,
                                                                        session, baseURL);
                                 }});
    QObject::connect(&transport, &StdioTransport::lineReceived, &server, &MCPServer::handle);
    QObject::connect(&transport, &StdioTransport::finished, &application, [] { QCoreApplication::exit(0); });
    transport.connect();
    return application.exec();
}
