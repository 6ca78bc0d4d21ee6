#pragma once

#include "Offload/UI/DestinationFormRules.h"
#include "UI/ObjectCommandsModel.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

class AppSettings;
class DestinationsModel;
class DestinationFormModel;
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
    // The destinations sheet: its page, the form shown, the list's selection and the
    // disconnect confirmation. Each presentation starts at the list with nothing selected.
    Q_PROPERTY(QString page READ page NOTIFY sheetChanged)
    Q_PROPERTY(DestinationFormModel* form READ form NOTIFY sheetChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY sheetChanged)
    Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY sheetChanged)
    Q_PROPERTY(QString removeHelp READ removeHelp NOTIFY sheetChanged)
    Q_PROPERTY(bool moreEnabled READ moreEnabled NOTIFY sheetChanged)
    Q_PROPERTY(ObjectCommandsModel* selectedCommands READ selectedCommands CONSTANT)
    Q_PROPERTY(ObjectCommandsModel* addCommands READ addCommands CONSTANT)
    Q_PROPERTY(bool confirmsDisconnect READ confirmsDisconnect NOTIFY sheetChanged)
    Q_PROPERTY(QString disconnectMessage READ disconnectMessage NOTIFY sheetChanged)

public:
    OffloadSettingsModel(AppSettings& settings, DestinationsModel* destinations, OffloadSweeper* sweeper,
                         QObject* parent = nullptr);
    ~OffloadSettingsModel() override;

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

    QString page() const;
    DestinationFormModel* form() const { return m_form.get(); }
    QString selection() const;
    bool removeEnabled() const { return m_selection.has_value(); }
    QString removeHelp() const;
    bool moreEnabled() const;
    ObjectCommandsModel* selectedCommands() const { return m_selectedCommands.get(); }
    ObjectCommandsModel* addCommands() const { return m_addCommands.get(); }
    bool confirmsDisconnect() const { return m_confirmsDisconnect; }
    QString disconnectMessage() const;

    Q_INVOKABLE void resetSheet();
    // "external", "s3" or "sftp".
    Q_INVOKABLE void showAdd(const QString& kind);
    Q_INVOKABLE void showEdit(const QString& id);
    Q_INVOKABLE void showList();
    Q_INVOKABLE void select(const QString& id);
    // A row's context menu; empty for an id no longer listed.
    Q_INVOKABLE ObjectCommandsModel* rowCommands(const QString& id);
    // The remove action: asks for confirmation once the meeting count is read.
    Q_INVOKABLE void requestDisconnect();
    Q_INVOKABLE void confirmDisconnect();
    Q_INVOKABLE void cancelDisconnect();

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
    void sheetChanged();

private:
    std::optional<std::pair<std::string, std::string>> active() const;
    ObjectCommandList commandGroups(const std::string& id) const;
    bool isListed(const std::string& id) const;
    void updatePage();
    QCoro::Task<> openForm(DestinationType type, std::string id, std::uint64_t generation);
    QCoro::Task<> readMeetingCount(std::string id, std::uint64_t generation);

    AppSettings& m_settings;
    QPointer<DestinationsModel> m_destinations;
    QPointer<OffloadSweeper> m_sweeper;
    std::int64_t m_eligible = 0;
    std::uint64_t m_countGeneration = 0;

    DestinationForms::SheetRoute m_route;
    DestinationForms::SheetPage m_page = DestinationForms::SheetPage::list;
    // Deleted later: the page showing it may still be reading it while it goes.
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    using FormPtr = std::unique_ptr<DestinationFormModel, DeleteLater>;
    template <class Form, class... Args>
    static FormPtr makeForm(Args&&... args)
    {
        return FormPtr(std::make_unique<Form>(std::forward<Args>(args)...).release());
    }
    FormPtr m_form;
    std::optional<DestinationForms::SheetRoute> m_formRoute;  // the route the form was made for
    std::uint64_t m_formGeneration = 0;
    std::optional<std::string> m_selection;
    std::unique_ptr<ObjectCommandsModel> m_selectedCommands;
    std::unique_ptr<ObjectCommandsModel> m_rowCommands;
    std::unique_ptr<ObjectCommandsModel> m_addCommands;
    std::optional<std::string> m_disconnectID;
    bool m_confirmsDisconnect = false;
    std::int64_t m_disconnectCount = 0;
    std::uint64_t m_disconnectGeneration = 0;
};
