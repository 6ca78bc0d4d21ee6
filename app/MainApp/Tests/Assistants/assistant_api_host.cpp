// The application's assistant API on 127.0.0.1 over a real encrypted meetings database,
// seeded with texts at their limits written with combining accents and emoji, for driving the
// real companion from an MCP client.
//   assistant_api_host DATA_DIR PORT    PORT 0 takes a free one; prints "READY <port>" once
//                                       serving, or why it cannot and exits 1; ends when its
//                                       input closes
#include "Assistants/AssistantAccessServer.h"

#include "MeetingsTestSupport.h"
#include "Support/WorkerThreads.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace {

using namespace meetingstest;

std::string repeated(const std::string& cluster, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += cluster;
    }
    return text;
}

const std::string accent = "e\u0301\u0323";
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::uint16_t port = 0;
    const std::string_view portText = argc == 3 ? argv[2] : "";
    const auto [portEnd, portError] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (argc != 3 || portText.empty() || portError != std::errc {} || portEnd != portText.data() + portText.size()) {
        std::fprintf(stderr, "usage: assistant_api_host DATA_DIR PORT\n");
        return 2;
    }
    const std::filesystem::path dataDir = argv[1];
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x5a);
    auto database = MeetingsDatabase::open(dataDir / "meetings.sqlite", &key).value();

    MeetingRow first = meeting("ID-1", "budget-" + repeated(accent, 3), "Budget " + repeated(accent, 2) + " " + family + " review");
    first.startedAt = at(1'790'000'000);
    first.durationSeconds = 3725.4;
    first.protocolMD = "# Budget " + repeated(accent, 4) + "\n\n" + repeated("Budget " + accent + family + " ", 300);
    const std::string speaker = repeated(accent, 200);
    std::vector<TranscriptTurnRow> turns;
    for (int i = 0; i < 30; ++i) {
        turns.push_back(turn("ID-1", i, speaker, "Budget " + repeated(accent, 10) + family + " " + repeated("word" + accent + " ", 120)));
    }
    MeetingRow second = meeting("ID-2", "plan", "Planning " + family);
    second.startedAt = at(1'790'100'000);
    second.appName = " Zoom ";
    second.protocolMD = "Plan " + accent;
    if (!database->upsert(first, {}, turns, {}, {}, {}, std::nullopt) || !database->upsert(second, {}, {}, {}, {}, {}, std::nullopt)) {
        std::fprintf(stderr, "seeding failed\n");
        return 1;
    }

    AssistantAccessOperations operations;
    auto db = database;
    const auto now = at(1'800'000'000);
    operations.workspaces = [db] { return awaitOnWorker([db] { return db->assistantWorkspaces(); }); };
    operations.activeWorkspace = [] { return WorkspaceID::personal(); };
    operations.meetingPage = [db](WorkspaceID workspace, std::int64_t page, std::int64_t size, AssistantMeetingFilters filters) {
        return awaitOnWorker([=] { return db->assistantMeetingPage(workspace, page, size, filters); });
    };
    operations.globalSearch = [db, now](std::string query, WorkspaceID workspace, std::optional<jsonenc::Timestamp> after,
                                        std::optional<jsonenc::Timestamp> before, std::int64_t limit, AssistantSearchCursors cursors) {
        return awaitOnWorker([=] { return db->assistantSearch(query, workspace, after, before, limit, cursors, now); });
    };
    operations.writeAccessAllowed = [] { return true; };
    operations.appVersion = "1.0.0";
    operations.summary = [db](std::string slug) { return awaitOnWorker([=] { return db->assistantSummary(slug); }); };
    operations.summaries = [db](std::vector<std::string> slugs) { return awaitOnWorker([=] { return db->assistantSummaries(slugs); }); };
    operations.rename = [db, now](std::string slug, std::string title) {
        return awaitOnWorker([=] { return db->assistantRenameMeeting(slug, title, now); });
    };
    operations.transcript = [db](std::string slug, std::optional<AssistantTranscriptAnchor> anchor, std::int64_t before, std::int64_t after,
                                 std::optional<std::string> cursor, std::int64_t limit) {
        return awaitOnWorker([=] { return db->assistantMeetingTranscript(slug, anchor, before, after, cursor, limit); });
    };
    operations.dictionaryPage = [db](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
        return awaitOnWorker([=] { return db->assistantDictionaryPage(workspace, page, size); });
    };
    operations.upsertDictionaryTerm = [db, now](WorkspaceID workspace, std::optional<std::string> id, std::string canonical,
                                                std::vector<std::string> variants, bool enabled) {
        return awaitOnWorker([=] { return db->assistantUpsertDictionaryTerm(workspace, id, canonical, variants, enabled, now); });
    };
    operations.templatePage = [db](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
        return awaitOnWorker([=] { return db->assistantTemplatePage(workspace, page, size); });
    };
    operations.templateRecord = [db](std::string id, WorkspaceID workspace) {
        return awaitOnWorker([=] { return db->assistantTemplate(id, workspace); });
    };
    operations.upsertTemplate = [db, now](WorkspaceID workspace, std::optional<std::string> id, std::optional<std::string> revision,
                                          AssistantTemplateWrite write) {
        return awaitOnWorker([=] { return db->assistantUpsertProtocolTemplate(workspace, id, revision, write, now); });
    };

    const auto token = AssistantAccessServer::tokenForNewServer(AssistantAccessServer::tokenFileURL(dataDir));
    if (!token) {
        std::fprintf(stderr, "no token\n");
        return 1;
    }
    AssistantAccessServer server(port, *token, std::move(operations));
    server.start();
    // The listener reports ready from the event loop, or fails at once.
    while (!server.boundPort()) {
        const LoopbackServerState state = server.transport()->state();
        if (state.kind == LoopbackServerState::Kind::failed) {
            std::fprintf(stderr, "cannot serve on 127.0.0.1:%hu: %s\n", port,
                         state.failure == LoopbackServerState::Failure::portTaken ? "the port is taken" : "the listener failed");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    std::printf("READY %hu\n", *server.boundPort());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::exit(0);
        }
    });
    return application.exec();
}
