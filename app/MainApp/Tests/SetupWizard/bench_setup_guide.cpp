// The setup guide's costs, each beside a reference measured in the same run:
//  - DeviceFacts::live next to a bare read of the files it reads (target: under 2 ms);
//  - each page's first frame offscreen next to an empty window's (target: under 150 ms);
//  - the longest GUI-thread stall while the restore page unlocks a 2,000-meeting vault, next to
//    the longest stall of an idle event loop over the same time (target: under 50 ms).
//   QT_QPA_PLATFORM=offscreen bench_setup_guide
#include "SetupGuideFixture.h"

#include "EventLoopWait.h"
#include "Vault/KeyFileVaultKeyStore.h"
#include "Vault/TransferEnvelope.h"
#include "Vault/VaultKeys.h"
#include "BenchLines.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SetupWizardPlugin)

namespace {

const benchlines::Printer bench("setup_guide");

using Clock = std::chrono::steady_clock;
using setuptest::SetupGuideFixture;

double bestMs(int rounds, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

std::size_t bareRead(const std::filesystem::path& dataDir)
{
    std::size_t bytes = 0;
    for (const char* file : {"/proc/cpuinfo", "/proc/meminfo", "/proc/self/cgroup"}) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        bytes += text.str().size();
    }
    struct statvfs volume {};
    ::statvfs(dataDir.c_str(), &volume);
    return bytes + std::size_t(volume.f_bavail != 0);
}

void facts()
{
    TemporaryFolder data;
    std::size_t sink = 0;
    const double live = bestMs(50, [&] { sink += DeviceFacts::live(data.path()).chipName.size(); });
    const double bare = bestMs(50, [&] { sink += bareRead(data.path()); });
    std::printf("DeviceFacts::live      %8.3f ms   bare read %8.3f ms   ratio %5.2f   (target < 2 ms)%s\n", live, bare,
                live / bare, sink ? "" : " ");
    bench.figure("device_facts", live, "ms", benchlines::below(2));
    bench.ratio("device_facts", live / bare, "a bare read of the same files");
}

// From creating a window to its first frame on screen.
double firstFrameMs(QQmlEngine& engine, const QByteArray& source, QObject* model)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("file:///bench-setup.qml")));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"bound", QVariant::fromValue(model)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", component.errorString().toUtf8().constData());
        return -1;
    }
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    waitUntil([&] { return swapped; }, 10'000);
    return double(timer.nsecsElapsed()) / 1e6;
}

void frames()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QByteArray empty = "import QtQuick\nWindow { required property var bound; visible: true; width: 520; height: 500 }\n";
    const QByteArray guide = "import QtQuick\nimport Tallyhollow.SetupWizard\n"
                             "Window { id: w; required property var bound; visible: true; width: 520; height: 500\n"
                             "  SetupGuideRoot { guide: w.bound } }\n";
    QObject dummy;
    {
        SetupGuideFixture fixture;
        SetupGuideModel warm(fixture.services());
        warm.start();
        firstFrameMs(engine, guide, &warm);  // warms the type loader, as the application's start does
    }
    const double reference = firstFrameMs(engine, empty, &dummy);
    std::printf("empty window           %8.3f ms\n", reference);
    const std::pair<const char*, SetupGuideModel::Step> steps[] = {
        {"device", SetupGuideModel::Step::Device},         {"outcome", SetupGuideModel::Step::Outcome},
        {"transfer", SetupGuideModel::Step::Transfer},     {"microphone", SetupGuideModel::Step::Microphone},
        {"depth", SetupGuideModel::Step::Depth},
    };
    for (const bool restore : {true, false}) {
        for (const auto& [name, step] : steps) {
            if (restore && step != SetupGuideModel::Step::Device) {
                continue;
            }
            SetupGuideFixture fixture;
            fixture.archiveFailed = restore;
            SetupGuideModel model(fixture.services());
            model.start();
            while (!restore && model.step() != step) {
                model.advance();
            }
            const double ms = firstFrameMs(engine, guide, &model);
            std::printf("page %-17s %8.3f ms   ratio %5.2f   (target < 150 ms)\n", restore ? "restore" : name, ms,
                        ms / reference);
            bench.figure(std::string("page_") + (restore ? "restore" : name), ms, "ms",
                         benchlines::below(150), "empty window");
        }
    }
}

// The longest gap between ticks of a 1 ms timer on the GUI thread while `until` is false.
double longestStallMs(const std::function<bool()>& until)
{
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    auto last = Clock::now();
    double longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    tick.start();
    last = Clock::now();
    waitUntil(until, 120'000);
    return longest;
}

bool makeVault(const std::filesystem::path& path, const VaultDatabaseKey& key, int meetings)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    const std::string literal = key.sqlcipherLiteral();
    if (sqlite3_key(db.get(), literal.data(), int(literal.size())) != SQLITE_OK) {
        return false;
    }
    std::string sql = "PRAGMA journal_mode = WAL; CREATE TABLE meeting(id TEXT PRIMARY KEY, title TEXT, transcript TEXT);"
                      "BEGIN;";
    const std::string transcript(4000, 't');
    for (int i = 0; i < meetings; ++i) {
        sql += "INSERT INTO meeting VALUES('M" + std::to_string(i) + "', 'Meeting " + std::to_string(i) + "', '" +
               transcript + "');";
    }
    sql += "COMMIT;";
    return sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void unlocking()
{
    TemporaryFolder folder;
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = std::uint8_t(11 + i * 13);
    }
    const VaultRootKey root = *VaultRootKey::fromRawBytes(std::span<const std::uint8_t>(bytes));
    const auto vault = folder.path() / "vault.sqlite";
    if (!makeVault(vault, VaultKeyDerivation::databaseKey(root), 2000)) {
        std::printf("could not make the vault\n");
        return;
    }
    const TransferCode code = TransferCode::generate();
    const auto envelope = folder.path() / "transfer-envelope.json";
    std::ofstream(envelope) << TransferEnvelope::seal(root, code);
    auto store = std::make_shared<KeyFileVaultKeyStore>(folder.path() / "keys" / "root.key", false,
                                                        KeyFileVaultKeyStore::Purpose::keyringStandIn);

    SetupGuideFixture fixture;
    fixture.archiveFailed = true;
    SetupGuideServices services = fixture.services();
    services.unlock = [store, envelope, vault](const TransferCode& typed) {
        return VaultUnlock(store, TransferEnvelopeStore(envelope), vault).unlock(typed);
    };
    SetupGuideModel model(std::move(services));
    model.start();
    model.setTypedCode(QString::fromStdString(code.grouped()));

    const auto started = Clock::now();
    model.submitCode();
    const double stall = longestStallMs([&] { return !model.unlocking(); });
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const auto idleUntil = Clock::now() + std::chrono::milliseconds(std::max(50, int(took)));
    const double idle = longestStallMs([&] { return Clock::now() >= idleUntil; });
    std::printf("unlock (2,000 meetings) %7.1f ms, unlocked=%d   GUI stall %6.2f ms   idle stall %6.2f ms   ratio %5.2f   "
                "(target < 50 ms)\n",
                took, fixture.relaunches, stall, idle, stall / std::max(idle, 0.001));
    bench.figure("unlock_gui_stall", stall, "ms", benchlines::below(50));
    bench.ratio("unlock_gui_stall", stall / std::max(idle, 0.001), "idle event loop's longest stall");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    facts();
    frames();
    unlocking();
    std::fflush(stdout);
    return 0;
}
