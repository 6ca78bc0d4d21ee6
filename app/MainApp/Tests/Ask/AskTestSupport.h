#pragma once

// A loopback stand-in for an OpenAI-compatible server (the llama-server stand-in in plain-endpoint
// mode), a small two-workspace library with a concept map, and helpers to run tasks.
#include "Ask/AskIndexer.h"
#include "Inference/LlamaRuntime.h"
#include "Settings/Store/AppSettings.h"

#include "EventLoopWait.h"
#include "FileDatabaseTest.h"
#include "TemporaryFolder.h"

#include <QProcess>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace asktest {

using Environment = std::map<std::string, std::string>;

// The word → dimension map the stand-in's vectors count over, so related texts are close.
inline const std::map<std::string, int>& concepts()
{
    static const std::map<std::string, int> map = {
        {"budget", 0},     {"spend", 0},     {"money", 0},      {"cost", 0},     {"finance", 0},    {"expenses", 0},
        {"saving", 0},     {"price", 0},     {"launch", 1},     {"slips", 1},    {"march", 1},      {"late", 1},
        {"date", 1},       {"delayed", 1},   {"hire", 2},       {"engineers", 2}, {"interviews", 2}, {"recruiter", 2},
        {"recruiting", 2}, {"staff", 2},     {"office", 3},     {"building", 3}, {"harbour", 3},    {"relocate", 3},
        {"moves", 3},      {"customer", 4},  {"invoices", 4},   {"billing", 4},  {"currency", 4},   {"kronor", 4},
        {"offsite", 5},    {"lisbon", 5},    {"trip", 5},       {"vendor", 6},   {"storage", 6},    {"cloud", 6},
        {"marketing", 7},  {"press", 7},     {"release", 7},    {"announcement", 7}, {"vulnerabilities", 8}};
    return map;
}

struct Turn {
    std::string speaker;
    std::string text;
};
struct LibraryMeeting {
    std::string id;
    std::string title;
    std::string workspace;
    std::vector<Turn> turns;
};

inline const std::vector<LibraryMeeting>& library()
{
    static const std::vector<LibraryMeeting> meetings = {
        {"M1", "Budget review", "personal",
         {{"Ann", "We agreed to cut the travel spend by a fifth this quarter."},
          {"Ben", "Finance will send the revised numbers on Friday."}}},
        {"M2", "Launch planning", "personal",
         {{"Cara", "The launch slips to the fourteenth of March because the importer is late."},
          {"Dan", "Marketing holds the press release until then."}}},
        {"M3", "Hiring sync", "personal",
         {{"Eve", "We will hire two backend engineers before summer."}, {"Finn", "Interviews start next week with the recruiter."}}},
        {"M4", "Office move", "personal", {{"Gus", "The office moves to the harbour building in June."}}},
        {"M5", "Security review", "personal", {{"Hal", "The Zephyrine audit cost more than the vulnerabilities it found."}}},
        {"M6", "Customer call", "personal", {{"Ivy", "The customer asked for invoices in Swedish kronor."}}},
        {"M7", "Quarterly offsite", "work", {{"Jon", "The offsite happens in Lisbon with the whole team."}}},
        {"M8", "Vendor negotiation", "work", {{"Kim", "The cloud vendor cut our storage price by a third."}}},
    };
    return meetings;
}

inline void addLibrary(meetingstest::FileDatabaseTest& test, MeetingsDatabase& database)
{
    (void)test;
    int minute = 0;
    for (const LibraryMeeting& m : library()) {
        MeetingRow row = meetingstest::meeting(m.id, "slug-" + m.id, m.title);
        row.startedAt = meetingstest::at(1'700'000'000 + 3600 * (++minute));
        row.workspaceID = m.workspace;
        std::vector<TranscriptTurnRow> turns;
        for (std::size_t i = 0; i < m.turns.size(); ++i) {
            turns.push_back(meetingstest::turn(m.id, std::int64_t(i), m.turns[i].speaker, m.turns[i].text));
        }
        const auto written = database.upsert(row, {}, turns, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }
}

// The stand-in as a child on a loopback port; every request is logged with its headers.
class StandIn {
public:
    explicit StandIn(Environment environment = {}, std::vector<std::string> extraArguments = {})
    {
        {
            nlohmann::json map = nlohmann::json::object();
            for (const auto& [word, dimension] : concepts()) map[word] = dimension;
            std::ofstream(m_folder / "concepts.json") << map.dump();
        }
        port = LlamaEndpoint::freeLoopbackPort().value_or(0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const Environment base = {{"STANDIN_ANY_MODEL", "1"},
                                  {"STANDIN_LOAD_SECONDS", "0"},
                                  {"STANDIN_CONCEPTS", (m_folder / "concepts.json").string()},
                                  {"STANDIN_EMBEDDING_DIM", "16"},
                                  {"STANDIN_CHAT_CITES", "1"},
                                  {"STANDIN_REQUEST_LOG", (m_folder / "requests.jsonl").string()},
                                  {"STANDIN_STARTED_FILE", (m_folder / "started").string()}};
        for (const auto& [name, value] : base) env.insert(QString::fromStdString(name), QString::fromStdString(value));
        for (const auto& [name, value] : environment) env.insert(QString::fromStdString(name), QString::fromStdString(value));
        m_process.setProcessEnvironment(env);
        QStringList arguments = {"--host", "127.0.0.1", "--port", QString::number(port)};
        for (const auto& argument : extraArguments) arguments << QString::fromStdString(argument);
        m_process.start(QString::fromUtf8(TALLYHOLLOW_LLAMA_STANDIN), arguments);
        m_process.waitForStarted();
        waitUntil([this] { return std::filesystem::exists(m_folder / "started"); }, 20'000);
    }
    ~StandIn()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }
    std::vector<nlohmann::json> requests(const std::string& path = {}) const
    {
        std::vector<nlohmann::json> found;
        std::ifstream log(m_folder / "requests.jsonl");
        for (std::string line; std::getline(log, line);) {
            auto request = nlohmann::json::parse(line);
            if (path.empty() || request["path"] == path) found.push_back(std::move(request));
        }
        return found;
    }
    void clearLog() const { std::filesystem::remove(m_folder / "requests.jsonl"); }

    int port = 0;

private:
    TemporaryFolder m_folder;
    QProcess m_process;
};

// Runs a task to its end on this thread's event loop.
template <class T>
T finish(QCoro::Task<T> task, int limitMs = 60'000)
{
    std::optional<T> result;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        done = true;
    };
    auto running = runner();
    EXPECT_TRUE(waitUntil([&] { return done; }, limitMs)) << "the task did not finish";
    return std::move(*result);
}

inline void finish(QCoro::Task<> task, int limitMs = 60'000)
{
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    auto running = runner();
    EXPECT_TRUE(waitUntil([&] { return done; }, limitMs)) << "the task did not finish";
}

}  // namespace asktest
