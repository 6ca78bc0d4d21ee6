#pragma once

#include "MainWindow/Library/PeopleSectionPresentation.h"
#include "Meetings/Database/Workspace.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class PersonExportService;
class ToastCenter;

// The person export sheet while it is open: the typed name, a running export and its error.
class PersonExportSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the People section")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY changed)
    Q_PROPERTY(bool canExport READ canExport NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    using Export = std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::string name)>;
    PersonExportSheetModel(QString name, Export exporter, std::function<QString()> lastError,
                           std::function<void(const std::filesystem::path&)> written, std::function<void()> close,
                           QObject* parent = nullptr);

    QString name() const { return QString::fromStdString(m_state.name); }
    void setName(const QString& name);
    bool isExporting() const { return m_state.isExporting; }
    bool canExport() const { return m_state.canExport(); }
    QString errorMessage() const { return QString::fromStdString(m_state.errorMessage.value_or("")); }

    // Export or Return in the field; Return during a running export is ignored.
    Q_INVOKABLE void exportPerson();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> run(QPointer<PersonExportSheetModel> self, Export exporter, std::function<QString()> lastError,
                             std::function<void(const std::filesystem::path&)> written, std::string person);

    PersonExportSheetState m_state;
    Export m_export;
    std::function<QString()> m_lastError;
    std::function<void(const std::filesystem::path&)> m_written;
    std::function<void()> m_close;
};

// The People section: the microphone owner's name, the person export, and either the saved
// voices of the workspace or why people are not recognised, with the way into Settings.
class PeopleLibraryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle NOTIFY changed)
    Q_PROPERTY(QString unavailableMessage READ unavailableMessage NOTIFY changed)
    Q_PROPERTY(bool showsMicRow READ showsMicRow NOTIFY changed)
    Q_PROPERTY(bool micRowEnabled READ micRowEnabled NOTIFY changed)
    Q_PROPERTY(QString micName READ micName WRITE setMicName NOTIFY changed)
    Q_PROPERTY(bool offersExport READ offersExport CONSTANT)
    Q_PROPERTY(QObject* voices READ voices NOTIFY changed)
    Q_PROPERTY(PersonExportSheetModel* exportSheet READ exportSheet NOTIFY exportSheetChanged)

public:
    struct Services {
        AppSettings* settings = nullptr;
        // The People list of the workspace (it has `voices` while recognition is in force).
        QObject* savedVoices = nullptr;
        std::function<std::optional<std::int64_t>(const WorkspaceID&)> storedProfileCount;  // off the GUI thread
        std::function<void()> openSpeakerSettings;
        PersonExportService* personExport = nullptr;
        ToastCenter* toasts = nullptr;
        std::filesystem::path home;
    };
    explicit PeopleLibraryModel(Services services, QObject* parent = nullptr);
    ~PeopleLibraryModel() override;

    QString content() const;
    QString unavailableTitle() const;
    QString unavailableMessage() const;
    bool showsMicRow() const;
    bool micRowEnabled() const;
    QString micName() const;
    void setMicName(const QString& name);
    bool offersExport() const { return m_services.personExport != nullptr; }
    QObject* voices() const { return m_services.savedVoices; }
    PersonExportSheetModel* exportSheet() const { return m_sheet.get(); }
    std::int64_t storedProfileCount() const noexcept { return m_storedProfiles; }

    Q_INVOKABLE void openSettings();
    // The header's entry: prefilled with the person selected in the list, if any.
    Q_INVOKABLE void beginExport();
    // The list's command on one person.
    void exportNamed(const std::string& name);
    void selectionChanged(std::optional<std::string> name);
    // Reads the saved-voice count of the active workspace again, for the off message.
    Q_INVOKABLE void refreshCount();

Q_SIGNALS:
    void changed();
    void exportSheetChanged();

private:
    PeopleSectionPresentation::Content currentContent() const;
    void closeSheet();

    Services m_services;
    std::optional<std::string> m_selectedPerson;
    std::int64_t m_storedProfiles = 0;
    std::unique_ptr<PersonExportSheetModel, void (*)(QObject*)> m_sheet {nullptr, [](QObject* o) { o->deleteLater(); }};
};
