// bench_summaries: what reading a streamed summary and assembling a prompt cost.
//  1. A 2 MB reply in small events from a loopback server: the generator's process CPU time
//     against a plain read of the same stream, in the same run (target: at most 3×), and how
//     much the resident set grew. The server runs in a child process, so neither its CPU time
//     nor its copies of the stream count as the client's.
//  2. The speaker roster and the prompt of a 4-hour transcript, against one plain pass over it.
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Protocol/Generation/ProtocolPrompt.h"

#include "ChatServer.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QNetworkReply>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long maxResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QCoro::Task<std::size_t> plainRead(QNetworkAccessManager& session, QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    std::unique_ptr<QNetworkReply> reply(session.post(request, QByteArray("{}")));
    std::size_t bytes = 0;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { bytes += std::size_t(reply->readAll().size()); });
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    bytes += std::size_t(reply->readAll().size());
    co_return bytes;
}


// 2 MB of reply text in events of 16 characters.
std::string replyStream(std::size_t& replyBytes)
{
    const std::string piece = "word word word \n";
    std::string stream;
    replyBytes = 0;
    while (replyBytes < 2 * 1024 * 1024) {
        stream += chattest::content(piece);
        replyBytes += piece.size();
    }
    return stream + chattest::finish("stop") + chattest::done;
}

// The server in a child process, sending the stream in 64 KiB writes until `stop` is closed.
// Returns the child's id and its chat-completions address.
std::pair<pid_t, std::string> startServer(const std::string& stream, const int stop[2])
{
    int address[2];
    if (::pipe(address) != 0) {
        return {-1, {}};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(address[0]);
        ::close(stop[1]);
        {
            chattest::LoopbackHttpServer server;
            server.route("/v1/chat/completions", chattest::streamed(stream, 64 * 1024));
            const std::string url = server.url("/v1/chat/completions");
            (void)!::write(address[1], url.data(), url.size());
            ::close(address[1]);
            char byte = 0;
            (void)!::read(stop[0], &byte, 1);  // returns when the parent closes its end
        }
        ::_exit(0);
    }
    ::close(address[1]);
    std::string url;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(address[0], buffer, sizeof buffer)) > 0;) {
        url.append(buffer, std::size_t(got));
    }
    ::close(address[0]);
    return {child, url};
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t replyBytes = 0;
    std::size_t streamBytes = 0;
    int stop[2];
    if (::pipe(stop) != 0) {
        return 1;
    }
    pid_t serverProcess = -1;
    std::string chatURL;
    {
        // Forked before any thread starts; the parent keeps only the stream's size.
        const std::string stream = replyStream(replyBytes);
        streamBytes = stream.size();
        std::tie(serverProcess, chatURL) = startServer(stream, stop);
    }
    ::close(stop[0]);
    if (serverProcess < 0 || chatURL.empty()) {
        std::fprintf(stderr, "server failed to start\n");
        return 1;
    }
    const auto stopServer = [&] {
        ::close(stop[1]);
        ::waitpid(serverProcess, nullptr, 0);
    };

    QCoreApplication application(argc, argv);
    QNetworkAccessManager session;
    const QUrl url(QString::fromStdString(chatURL));

    OpenAIProtocolGenerator::Settings settings;
    settings.endpoint = url;
    settings.model = "bench";
    settings.language = "English";
    settings.session = &session;
    settings.onUsage = [](const LLMCallUsage&) {};
    OpenAIProtocolGenerator generator(settings);

    (void)QCoro::waitFor(plainRead(session, url));  // warm the connection code once
    double plainBest = 1e9;
    double clientBest = 1e9;
    const long residentBefore = maxResidentKiB();
    for (int round = 0; round < 5; ++round) {
        double start = cpuSeconds();
        const std::size_t read = QCoro::waitFor(plainRead(session, url));
        plainBest = std::min(plainBest, cpuSeconds() - start);
        start = cpuSeconds();
        const auto reply = QCoro::waitFor(generator.send("s", "u", std::nullopt, {}, {}));
        clientBest = std::min(clientBest, cpuSeconds() - start);
        if (!reply || read != streamBytes) {
            std::fprintf(stderr, "stream failed\n");
            stopServer();
            return 1;
        }
    }
    stopServer();
    std::printf("stream: %zu bytes, reply %zu bytes\n", streamBytes, replyBytes);
    std::printf("plain read   %.3f s CPU\n", plainBest);
    std::printf("generator    %.3f s CPU  (%.2fx the plain read; target <= 3x)\n", clientBest, clientBest / plainBest);
    std::printf("resident set grew by %ld KiB (reply %zu KiB)\n", maxResidentKiB() - residentBefore, replyBytes / 1024);
    const benchlines::Printer bench("summaries");
    bench.figure("generator_cpu", clientBest, "s");
    bench.ratio("generator_cpu", clientBest / plainBest, "a plain read of the stream", benchlines::atMost(3));

    // Four hours, a turn every 10 seconds, three speakers.
    std::string transcript;
    const char* names[] = {"Ann", "Bo", "Cy"};
    for (int second = 0; second < 4 * 3600; second += 10) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%d:%02d:%02d] ", second / 3600, second / 60 % 60, second % 60);
        transcript += std::string(stamp) + names[second / 10 % 3]
                      + ": we talked about the quarterly plan and what comes next for the launch\n";
    }
    const auto clockStart = std::chrono::steady_clock::now();
    std::size_t lines = 0;
    for (int i = 0; i < 10; ++i) {
        lines += std::size_t(std::count(transcript.begin(), transcript.end(), '\n'));
    }
    const auto reference = std::chrono::steady_clock::now() - clockStart;
    const auto assembleStart = std::chrono::steady_clock::now();
    std::size_t promptBytes = 0;
    for (int i = 0; i < 10; ++i) {
        const auto speakers = ProtocolSpeakerRoster::speakers(transcript);
        promptBytes += ProtocolPrompt::assemble(ProtocolTemplateCatalog::general().promptFragment, "English",
                                                jsonenc::Timestamp {}, speakers)
                           .size();
    }
    const auto assembly = std::chrono::steady_clock::now() - assembleStart;
    std::printf("4-hour transcript: %zu bytes, %zu turns\n", transcript.size(), lines / 10);
    std::printf("roster + prompt %.2f ms per meeting (%.1fx one plain pass over the transcript; prompt %zu bytes)\n",
                std::chrono::duration<double, std::milli>(assembly).count() / 10,
                std::chrono::duration<double>(assembly).count() / std::chrono::duration<double>(reference).count(),
                promptBytes / 10);
    bench.figure("roster_and_prompt", std::chrono::duration<double, std::milli>(assembly).count() / 10, "ms");
    bench.ratio("roster_and_prompt",
                std::chrono::duration<double>(assembly).count() / std::chrono::duration<double>(reference).count(),
                "one plain pass over the transcript");
    return 0;
}
