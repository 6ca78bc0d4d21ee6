#pragma once

#include "Settings/Store/RecordingGatePolicy.h"
#include "Settings/Store/SettingsFile.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppSettings;
class RecordingGateCoordinator;

// Behind the "Before you record" window: which acknowledgement sheet shows for what is
// parked, and what confirming or cancelling it does. The window closes on closeRequested().
class PendingRecordingGateModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(Sheet sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
public:
    enum class Sheet { CloseAtOnce, RecordingResponsibility, CallDetection, ProceedAtOnce };
    Q_ENUM(Sheet)

    // `appVersion` is the application's short version ("?" when unknown); `clock` gives the
    // time an acknowledgement is stamped with.
    PendingRecordingGateModel(RecordingGateCoordinator& coordinator, AppSettings& settings, QString appVersion,
                              SettingsFile::Clock clock = SettingsFile::systemClock, QObject* parent = nullptr);

    Sheet sheet() const noexcept { return m_sheet; }
    QString errorText() const { return m_errorText; }

    // The window's content came on screen (opened, or switched to a view with no sheet).
    Q_INVOKABLE void contentAppeared();
    Q_INVOKABLE void confirmResponsibility();
    Q_INVOKABLE void confirmCallDetection();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void sheetChanged();
    void errorTextChanged();
    void closeRequested();

private:
    void refresh();
    void setErrorText(const QString& text);
    // False (and the reason shown) when the acknowledgement could not be saved.
    bool granted(const SettingsWriteResult& written);

    QPointer<RecordingGateCoordinator> m_coordinator;
    QPointer<AppSettings> m_settings;
    QString m_appVersion;
    SettingsFile::Clock m_clock;
    Sheet m_sheet = Sheet::CloseAtOnce;
    QString m_errorText;
};
