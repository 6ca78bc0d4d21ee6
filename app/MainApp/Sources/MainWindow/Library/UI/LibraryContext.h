#pragma once

#include "Meetings/Database/Workspace.h"
#include "Support/Platform/NotificationBus.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class MeetingsDatabase;
class DictionarySectionModel;


// What the library sections are built from: the meetings database, the active workspace and
// the notification bus. It also keeps a request to show a Dictionary term that arrives while
// no Dictionary section is on screen, for the section the main window builds next.
class LibraryContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

public:
    struct Services {
        std::shared_ptr<MeetingsDatabase> database;
        std::function<WorkspaceID()> activeWorkspace;
        NotificationBus* notifications = nullptr;
        std::string basePrompt;  // the summary prompt every template is placed into
    };

    explicit LibraryContext(Services services, QObject* parent = nullptr);

    const std::shared_ptr<MeetingsDatabase>& database() const noexcept { return m_services.database; }
    WorkspaceID activeWorkspace() const { return m_services.activeWorkspace(); }
    std::function<WorkspaceID()> workspaceProvider() const { return m_services.activeWorkspace; }
    NotificationBus* notifications() const noexcept { return m_services.notifications; }
    const std::string& basePrompt() const noexcept { return m_services.basePrompt; }

    // The Dictionary section on screen receives requests at once; none on screen: kept.
    void attachDictionary(DictionarySectionModel* section);
    std::optional<NotificationUserInfo> takeDictionaryRequest();

private:
    void dictionaryRequested(const NotificationUserInfo& info);

    Services m_services;
    QPointer<DictionarySectionModel> m_dictionary;
    std::optional<NotificationUserInfo> m_pendingDictionaryRequest;
};
