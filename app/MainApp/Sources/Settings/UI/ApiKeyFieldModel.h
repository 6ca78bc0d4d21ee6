#pragma once

#include "Settings/Store/AppSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class SerialQueue;

// Behind one API-key field: loads the stored key and saves what the user typed, on the
// keyring queue so the GUI never waits on D-Bus. A save that fails shows its reason here
// instead of vanishing; the empty text deletes the key.
class ApiKeyFieldModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
public:
    ApiKeyFieldModel(AppSettings& settings, APIKeyAccount account, SerialQueue& keychainQueue, QObject* parent = nullptr);

    // The stored key as last loaded or saved (the field masks it).
    QString text() const { return m_text; }
    bool busy() const noexcept { return m_pending > 0; }
    QString errorText() const { return m_errorText; }

    Q_INVOKABLE void load();
    // Does nothing when `value` is what is stored already.
    Q_INVOKABLE void save(const QString& value);

Q_SIGNALS:
    void textChanged();
    void busyChanged();
    void errorTextChanged();
    // Each finished save, for callers that wait on it.
    void saveFinished(bool succeeded);

private:
    void setText(const QString& text);
    void setErrorText(const QString& text);
    void begin();
    void end();

    QPointer<AppSettings> m_settings;
    APIKeyAccount m_account;
    SerialQueue& m_queue;
    QString m_text;
    QString m_errorText;
    int m_pending = 0;
};
