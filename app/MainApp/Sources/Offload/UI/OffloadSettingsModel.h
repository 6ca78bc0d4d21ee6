#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

class AppSettings;
class DestinationsModel;
class OffloadSweeper;

// Behind the recordings storage section and the destinations sheet of the storage settings:
// the keep rule, the active destination, the move status and the destinations list. Main
// thread; the eligible count is read on a worker. Decisions live in RecordingsSection.
class OffloadSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(bool showsManagement READ showsManagement WRITE setShowsManagement NOTIFY showsManagementChanged)
    Q_PROPERTY(QStringList keepLabels READ keepLabels CONSTANT)
    Q_PROPERTY(int keepDividerIndex READ keepDividerIndex CONSTANT)
    Q_PROPERTY(int keepIndex READ keepIndex NOTIFY changed)
    Q_PROPERTY(int thenIndex READ thenIndex NOTIFY changed)
    Q_PROPERTY(QString destinationForm READ destinationForm NOTIFY changed)
    Q_PROPERTY(QString destinationTitle READ destinationTitle NOTIFY changed)
    Q_PROPERTY(QString destinationSubtitle READ destinationSubtitle NOTIFY changed)
    Q_PROPERTY(QString destinationButton READ destinationButton NOTIFY changed)
    Q_PROPERTY(QString destinationStatus READ destinationStatus NOTIFY changed)
    Q_PROPERTY(bool showsMoveStatus READ showsMoveStatus NOTIFY changed)
    Q_PROPERTY(QString readyText READ readyText NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool moveNowEnabled READ moveNowEnabled NOTIFY changed)
    Q_PROPERTY(QString reportText READ reportText NOTIFY changed)
    Q_PROPERTY(QString lastAttemptText READ lastAttemptText NOTIFY changed)
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    OffloadSettingsModel(AppSettings& settings, DestinationsModel* destinations, OffloadSweeper* sweeper,
                         QObject* parent = nullptr);

    bool showsManagement() const;
    void setShowsManagement(bool shows);
    QStringList keepLabels() const;
    int keepDividerIndex() const;
    int keepIndex() const;
    int thenIndex() const;
    QString destinationForm() const;
    QString destinationTitle() const;
    QString destinationSubtitle() const;
    QString destinationButton() const;
    QString destinationStatus() const;
    bool showsMoveStatus() const;
    QString readyText() const;
    bool isRunning() const;
    bool moveNowEnabled() const;
    QString reportText() const;
    QString lastAttemptText() const;
    QVariantList destinations() const;
    QString errorMessage() const;

    Q_INVOKABLE void chooseKeep(int index);
    Q_INVOKABLE void chooseThen(int index);
    Q_INVOKABLE void moveNow();
    Q_INVOKABLE void cancelMove();
    Q_INVOKABLE void chooseActive(const QString& id);
    Q_INVOKABLE void disconnect(const QString& id);
    Q_INVOKABLE void findMovedRecordings(const QString& id);
    Q_INVOKABLE void testConnection(const QString& id);
    // Reads the eligible count again (on a worker).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void showsManagementChanged();
    void changed();

private:
    std::optional<std::pair<std::string, std::string>> active() const;

    AppSettings& m_settings;
    QPointer<DestinationsModel> m_destinations;
    QPointer<OffloadSweeper> m_sweeper;
    std::int64_t m_eligible = 0;
    std::uint64_t m_countGeneration = 0;
};
