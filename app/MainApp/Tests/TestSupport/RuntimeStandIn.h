#pragma once

// A supervisor over the stand-in llama-server (TALLYHOLLOW_LLAMA_STANDIN) with a short policy,
// recorded waits and a clock the test moves; each start's child can be given its own behaviour
// (the STANDIN_* switches of llama-server-standin.py). For tests that link AppInference.
#include "Inference/LlamaServerSupervisor.h"

#include "TemporaryFolder.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace runtime_test {

using Environment = std::map<std::string, std::string>;

inline LlamaSupervisorPolicy shortPolicy()
{
    LlamaSupervisorPolicy policy;
    policy.healthFastInterval = 0.125;
    policy.healthFastWindow = 0.5;
    policy.healthSlowInterval = 0.25;
    policy.healthTimeout = 8.0;
    policy.idleShutdown = 30.0;
    policy.terminationGrace = 0.75;
    policy.quitGrace = 0.25;
    policy.contextWait = 20.0;
    return policy;
}

// An HTTP exchange with the running server: status and body.
struct Answer {
    int status = 0;
    std::string body;
};

// The arguments are read before the first suspension only.
inline QCoro::Task<Answer> send(QNetworkAccessManager& session, const std::string& url, const std::string& apiKey,
                                const std::optional<std::string>& json = std::nullopt)
{
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    if (!apiKey.empty()) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + apiKey));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Resumed inside the reply's own finished signal: it may only be deleted later.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        json ? session.post(request, QByteArray::fromStdString(*json)) : session.get(request),
        [](QNetworkReply* done) { done->deleteLater(); });
    co_await qCoro(reply.get(), &QNetworkReply::finished);
    co_return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll().toStdString()};
}

inline QCoro::Task<Answer> chat(LocalRuntimeAccess access)
{
    return send(*access.session, access.endpoint.baseURL + "/chat/completions", access.endpoint.apiKey,
                R"({"model":"chat","messages":[{"role":"user","content":"hello"}]})");
}

class RuntimeStandIn {
public:
    RuntimeStandIn()
    {
        std::ofstream(folder / "chat.gguf") << "model";
        std::ofstream(folder / "embed.gguf") << "model";
    }

    // The chat model's own limit caps its slot, as the inventory does.
    int chatLimit = 32768;
    std::string embeddingSlot = "embed";  // the name the embedding model is served under
    std::vector<Environment> perStart;  // the n-th start's behaviour; later starts take `always`
    Environment always;
    int spawns = 0;
    // Starts (counted from 0) whose port another program takes before the child can bind it.
    std::set<int> portTakenAtStart;
    std::vector<int> takenPorts;
    std::vector<double> sleeps;
    // The waits that have ended, in the order they ended; shared, as a wait cancelled by the
    // supervisor's end finishes later, maybe after this stand-in.
    std::shared_ptr<std::vector<double>> woken = std::make_shared<std::vector<double>>();
    // When set, each of the supervisor's waits first holds until this file exists: a busy machine
    // can take longer than a short health time-out just to start the stand-in.
    std::optional<std::filesystem::path> sleepsAfter;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    TemporaryFolder folder;

    std::unique_ptr<LlamaServerSupervisor> make(LlamaSupervisorPolicy policy = shortPolicy(),
                                                std::optional<std::filesystem::path> binary = TALLYHOLLOW_LLAMA_STANDIN)
    {
        LlamaServerSupervisor::Operations operations;
        operations.spawn = [this](const LlamaLaunchPlan& plan) {
            const Environment& chosen = spawns < int(perStart.size()) ? perStart[std::size_t(spawns)] : always;
            if (portTakenAtStart.contains(spawns)) {
                auto thief = std::make_unique<QTcpServer>();
                if (thief->listen(QHostAddress::LocalHost, quint16(plan.endpoint.port))) takenPorts.push_back(plan.endpoint.port);
                m_portThieves.push_back(std::move(thief));
            }
            ++spawns;
            auto environment = QProcessEnvironment::systemEnvironment();
            for (const auto& [name, value] : chosen) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
            return std::make_shared<LlamaProcess>(plan, environment);
        };
        operations.sleep = [this](double seconds, CancellationToken cancel) {
            sleeps.push_back(seconds);
            if (sleepsAfter) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!std::filesystem::exists(*sleepsAfter) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            auto sleeping = LlamaServerSupervisor::liveSleep()(seconds, std::move(cancel));
            return noteWaking(std::move(sleeping), woken, seconds);
        };
        operations.now = [this] { return clock; };
        return std::make_unique<LlamaServerSupervisor>(
            binary,
            [this](int contextTokens) {
                return std::vector<LlamaModelSlot>{
                    {"chat", folder / "chat.gguf", std::min(chatLimit, contextTokens), std::nullopt},
                    {embeddingSlot, folder / "embed.gguf", std::nullopt, LlamaModelCatalog::Pooling::last}};
            },
            folder / "runtime" / "models.ini", policy, operations);
    }

    int count(double seconds) const { return int(std::count(sleeps.begin(), sleeps.end(), seconds)); }
    int countWoken(double seconds) const { return int(std::count(woken->begin(), woken->end(), seconds)); }
    // The taken ports are given back.
    void releasePorts() { m_portThieves.clear(); }

private:
    static QCoro::Task<> noteWaking(QCoro::Task<> sleeping, std::shared_ptr<std::vector<double>> woken, double seconds)
    {
        co_await std::move(sleeping);
        woken->push_back(seconds);
    }
    std::vector<std::unique_ptr<QTcpServer>> m_portThieves;
};

}  // namespace runtime_test
