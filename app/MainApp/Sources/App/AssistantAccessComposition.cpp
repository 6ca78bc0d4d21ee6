#include "App/AssistantAccessComposition.h"

#include "Assistants/AssistantAccessServer.h"
#include "Assistants/AssistantWriteToasts.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/TokenFile.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastCenter.h"

#include <QCoreApplication>
#include <QPointer>

std::unique_ptr<AssistantAccessServer> makeAssistantAccessServer(const AssistantAccessWiring& wiring)
{
    const auto token = AssistantAccessServer::tokenForNewServer(AssistantAccessServer::tokenFileURL(wiring.dataDir));
    if (!token) {
        return nullptr;
    }
    AssistantAccessOperations operations;
    const std::shared_ptr<MeetingsDatabase> database = wiring.meetings;
    AppSettings& settings = wiring.settings;
    operations.workspaces = [database] { return awaitOnWorker([database] { return database->assistantWorkspaces(); }); };
    operations.activeWorkspace = [&settings] { return WorkspaceID {settings.activeWorkspaceID().toStdString()}; };
    operations.meetingPage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size, AssistantMeetingFilters filters) {
        return awaitOnWorker([=] { return database->assistantMeetingPage(workspace, page, size, filters); });
    };
    operations.globalSearch = [database](std::string query, WorkspaceID workspace, std::optional<jsonenc::Timestamp> after,
                                         std::optional<jsonenc::Timestamp> before, std::int64_t limit, AssistantSearchCursors cursors) {
        return awaitOnWorker([=] {
            const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
            return database->assistantSearch(query, workspace, after, before, limit, cursors, now);
        });
    };
    // Consent first: a stored write switch means nothing once access itself was withdrawn.
    operations.writeAccessAllowed = [&settings] {
        return settings.assistantAccessConsent().isActive() && settings.assistantWriteAccessEnabled();
    };
    operations.appVersion = QCoreApplication::applicationVersion().toStdString();
    operations.summary = [database](std::string slug) { return awaitOnWorker([=] { return database->assistantSummary(slug); }); };
    operations.summaries = [database](std::vector<std::string> slugs) {
        return awaitOnWorker([=] { return database->assistantSummaries(slugs); });
    };
    operations.transcript = [database](std::string slug, std::optional<AssistantTranscriptAnchor> anchor, std::int64_t before,
                                       std::int64_t after, std::optional<std::string> cursor, std::int64_t limit) {
        return awaitOnWorker([=] { return database->assistantMeetingTranscript(slug, anchor, before, after, cursor, limit); });
    };
    operations.dictionaryPage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
        return awaitOnWorker([=] { return database->assistantDictionaryPage(workspace, page, size); });
    };
    operations.templatePage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
        return awaitOnWorker([=] { return database->assistantTemplatePage(workspace, page, size); });
    };
    operations.templateRecord = [database](std::string id, WorkspaceID workspace) {
        return awaitOnWorker([=] { return database->assistantTemplate(id, workspace); });
    };

    // After a write that changed something: tell the views, then show the toast with its undo,
    // both before the answer leaves.
    const QPointer<ToastCenter> toasts = wiring.toasts;
    const QPointer<NotificationBus> bus = &wiring.notifications;
    const auto announce = [bus] {
        if (bus) {
            bus->post(AppNotificationName::meetingsDidChange);
        }
    };
    const auto context = [database, toasts, announce] {
        return AssistantWriteToasts::Context {database, toasts ? toasts->undoManager() : nullptr, announce, [toasts] {
                                                  if (toasts) {
                                                      Toast failed;
                                                      failed.message = AssistantWriteToasts::undoFailedMessage;
                                                      toasts->show(std::move(failed));
                                                  }
                                              }};
    };
    const auto show = [toasts](Toast toast) {
        if (toasts) {
            toasts->show(std::move(toast));
        }
    };
    const AssistantWriteToasts::Effects effects {announce, show, context};
    operations.rename = [database, effects](std::string slug, std::string title) {
        return AssistantWriteToasts::rename(database, std::move(slug), std::move(title), effects);
    };
    operations.upsertDictionaryTerm = [database, effects](WorkspaceID workspace, std::optional<std::string> id, std::string canonical,
                                                          std::vector<std::string> variants, bool enabled) {
        return AssistantWriteToasts::upsertDictionaryTerm(database, std::move(workspace), std::move(id), std::move(canonical),
                                                          std::move(variants), enabled, effects);
    };
    operations.upsertTemplate = [database, effects](WorkspaceID workspace, std::optional<std::string> id,
                                                    std::optional<std::string> revision, AssistantTemplateWrite write) {
        return AssistantWriteToasts::upsertTemplate(database, std::move(workspace), std::move(id), std::move(revision), std::move(write),
                                                    effects);
    };
    return std::make_unique<AssistantAccessServer>(wiring.port, *token, std::move(operations));
}

std::unique_ptr<RPCServerController> makeAssistantAccess(AppSettings& settings, const std::filesystem::path& dataDir,
                                                         std::function<std::unique_ptr<AssistantAccessServer>()> buildServer)
{
    const std::filesystem::path tokenFile = AssistantAccessServer::tokenFileURL(dataDir);
    auto access = std::make_unique<RPCServerController>(RPCServerController::Hooks {
        .isEnabled = [&settings] { return settings.assistantAccessConsent().isActive(); },
        .envForceEnabled = [&settings] { return AssistantAccessServer::envForced() && settings.assistantAccessConsent().isActive(); },
        .rotateToken = [tokenFile] { return LoopbackServerSecurity::rotateToken(tokenFile).has_value(); },
    });
    access->activate([buildServer = std::move(buildServer)]() -> std::unique_ptr<RPCServing> { return buildServer(); });
    return access;
}
