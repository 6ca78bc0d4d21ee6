#include "Debug/RPCServerController.h"

#include "Support/Logging.h"

TALLYHOLLOW_LOG(lcSwitch, "AssistantAccessServer")

RPCServerController::RPCServerController(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
}

RPCServerController::~RPCServerController()
{
    if (m_server) {
        m_server->stop();
    }
}

void RPCServerController::setFailed(bool failed)
{
    if (failed != m_failed) {
        m_failed = failed;
        Q_EMIT serverChanged();
    }
}

void RPCServerController::activate(MakeServer makeServer)
{
    m_makeServer = std::move(makeServer);
    // At launch the token written earlier is kept, so a running companion stays authorised.
    if (m_hooks.envForceEnabled() || m_hooks.isEnabled()) {
        startServer();
    }
}

void RPCServerController::startServer()
{
    if (m_server || !m_makeServer) {
        return;
    }
    auto server = m_makeServer();
    if (!server) {
        setFailed(true);
        return;
    }
    server->start();
    m_server = std::move(server);
    m_failed = false;
    Q_EMIT serverChanged();
}

void RPCServerController::apply()
{
    const bool enabled = m_hooks.isEnabled();
    if (enabled && !m_server) {
        if (!m_hooks.rotateToken()) {
            qCCritical(lcSwitch, "assistant access not started: the token file could not be written");
            setFailed(true);
            return;
        }
        startServer();
    } else if (!enabled && m_server) {
        m_server->stop();
        m_server.reset();
        m_failed = false;
        Q_EMIT serverChanged();
    } else if (!enabled) {
        setFailed(false);
    }
}
