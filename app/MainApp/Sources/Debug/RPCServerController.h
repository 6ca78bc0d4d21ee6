#pragma once

#include <QObject>

#include <functional>
#include <memory>

// A server the access switch can run.
class RPCServing {
public:
    virtual ~RPCServing() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Runs the assistant access server while the user consents: a fresh token is written before
// a server is built at the user's request; withdrawing consent stops it and frees the port.
class RPCServerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool failed READ failed NOTIFY serverChanged)
public:
    struct Hooks {
        std::function<bool()> isEnabled;
        std::function<bool()> envForceEnabled;  // the variable and consent: the variable alone never
        std::function<bool()> rotateToken;  // false: the token file could not be written
    };
    using MakeServer = std::function<std::unique_ptr<RPCServing>()>;  // none: could not build one

    explicit RPCServerController(Hooks hooks, QObject* parent = nullptr);
    ~RPCServerController() override;

    void activate(MakeServer makeServer);
    // Brings the running server in line with consent; called on every change of it.
    void apply();

    RPCServing* server() const { return m_server.get(); }
    // The last attempt to start could not write or read a token: no server answers 401 to all.
    bool failed() const { return m_failed; }

Q_SIGNALS:
    void serverChanged();

private:
    void startServer();
    void setFailed(bool failed);

    Hooks m_hooks;
    MakeServer m_makeServer;
    std::unique_ptr<RPCServing> m_server;
    bool m_failed = false;
};
