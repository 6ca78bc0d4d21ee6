#pragma once

#include "Assistants/AssistantConnectionModel.h"
#include "LoopbackHTTP/LoopbackHTTPServer.h"
#include "Settings/Store/AppSettings.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The AI Assistants tab: the access switch behind its consent, the server's state, write
// access, and the hosts the companion can be connected to.
class RPCServerController;

class AssistantsSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool accessOn READ accessOn NOTIFY changed)
    Q_PROPERTY(QVariantMap accessStatus READ accessStatus NOTIFY changed)
    Q_PROPERTY(bool writeOn READ writeOn NOTIFY changed)
    Q_PROPERTY(QVariantMap consentTexts READ consentTexts CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(bool hasBridge READ hasBridge CONSTANT)
    Q_PROPERTY(QString setupMessage READ setupMessage CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool planShown READ planShown NOTIFY planChanged)
    Q_PROPERTY(QVariantMap sheet READ sheet NOTIFY planChanged)
    Q_PROPERTY(QString managing READ managing NOTIFY rowsChanged)
public:
    struct Inputs {
        std::function<LoopbackServerState()> serverState;
        std::function<bool()> controllerFailed;  // no token could be written
        std::unique_ptr<AssistantConnectionModel> connections;  // none without the companion
        std::optional<std::string> bridgePath;
        std::function<jsonenc::Timestamp()> now;
        QString appVersion;
        std::function<void(AssistantFamily)> openApp;
    };
    AssistantsSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent = nullptr);

    bool accessOn() const;
    QVariantMap accessStatus() const;
    bool writeOn() const;
    static QVariantMap consentTexts();
    static QVariantMap texts();
    bool hasBridge() const { return m_inputs.connections && m_inputs.bridgePath; }
    QString setupMessage() const;
    QVariantList rows() const;
    bool planShown() const;
    QVariantMap sheet() const;
    QString managing() const;
    AssistantConnectionModel* connections() const { return m_inputs.connections.get(); }
    // Reads the status from the access controller and follows its server, listener and state.
    void watch(RPCServerController& controller);

    Q_INVOKABLE void grantAccess();
    Q_INVOKABLE void revokeAccess();
    Q_INVOKABLE void setWriteAccess(bool on);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void press(const QString& family);
    Q_INVOKABLE void confirmPlan();
    Q_INVOKABLE void cancelPlan();
    Q_INVOKABLE void closePopover();
    Q_INVOKABLE void openApp(const QString& family);
    Q_INVOKABLE void removeOwnParts(const QString& family);

public Q_SLOTS:
    // The server or the controller changed.
    void serverChanged();

Q_SIGNALS:
    void changed();
    void rowsChanged();
    void planChanged();

private:
    AppSettings& m_settings;
    Inputs m_inputs;
};
