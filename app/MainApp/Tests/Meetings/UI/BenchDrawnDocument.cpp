#include "BenchDrawnDocument.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"

#include "BenchLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)

namespace {

constexpr int libraryMeetings = 10'000;
constexpr int openedTurns = 900;  // an hour's meeting, a turn every four seconds
constexpr double goalMs = 300;
const char* const figures[] = {"reference_page", "cold_open", "cold_transcript", "warm_open", "warm_transcript",
                               "bare_read"};

MeetingsDatabase::DatabaseKey libraryKey()
{
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x5a);
    return key;
}

std::string slugOf(int index)
{
    char slug[32];
    std::snprintf(slug, sizeof slug, "meeting-%05d", index);
    return slug;
}

// The two meetings the child opens, in the middle of the library.
const int firstOpened = libraryMeetings / 2;
const int secondOpened = libraryMeetings / 2 + 1'000;

std::string words(std::mt19937& random, int count)
{
    std::string text;
    for (int w = 0; w < count; ++w) {
        const int length = 3 + int(random() % 7);
        for (int i = 0; i < length; ++i) {
            text += char('a' + random() % 26);
        }
        text += ' ';
    }
    return text;
}

bool seedLibrary(const std::filesystem::path& folder)
{
    const auto key = libraryKey();
    auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    if (!opened) {
        std::fprintf(stderr, "library: %s\n", opened.error().userMessage().c_str());
        return false;
    }
    std::mt19937 random(11);
    for (int index = 0; index < libraryMeetings; ++index) {
        const bool big = index == firstOpened || index == secondOpened;
        MeetingRow row;
        row.id = "M" + std::to_string(index);
        row.slug = slugOf(index);
        row.title = "Meeting " + std::to_string(index);
        std::string summary = "# " + row.title + "\n\n";
        for (int i = 0; i < (big ? 60 : 6); ++i) {
            summary += "- " + words(random, 8) + "[" + std::to_string(i) + ":00]\n";
        }
        row.protocolMD = summary;
        std::vector<TranscriptTurnRow> turns;
        std::string transcript;
        for (int t = 0; t < (big ? openedTurns : 4); ++t) {
            const std::string text = words(random, 25);
            turns.push_back({row.id, t, t * 4.0, t % 2 ? "Ben" : "Ann", text, text});
            transcript += "[" + MeetingDetailContent::timestamp(t * 4.0) + "] " + turns.back().speaker + ": " + text + "\n";
        }
        row.transcriptMD = transcript;
        if (!(*opened)->upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
            std::fprintf(stderr, "library: meeting %d not stored\n", index);
            return false;
        }
    }
    return true;
}

MeetingRecord recordOf(int index)
{
    MeetingRecord record;
    record.slug = slugOf(index);
    record.title = "Meeting " + std::to_string(index);
    record.workspaceID = WorkspaceID::personal();
    record.startedAt = jsonenc::Timestamp(std::chrono::seconds(1'765'000'000 + index * 3600));
    record.durationSeconds = openedTurns * 4.0;
    record.hasTranscript = true;
    record.hasProtocol = true;
    record.updatedAt = jsonenc::Timestamp(std::chrono::seconds(1'765'000'000));
    return record;
}

// The window as the application has it when a meeting is clicked: already on screen, the
// document made by a Loader at the click.
const char* const windowQml = R"(import QtQuick
import QtQuick.Controls
import Tallyhollow.Meetings
import Tallyhollow.UI
ApplicationWindow {
    id: win
    width: 1000; height: 800; visible: true
    required property MeetingDocumentController document
    property int page: 0
    Loader {
        anchors.fill: parent
        active: win.page === 1
        sourceComponent: Column {
            Repeater { model: 40; Label { text: "A line of a plain page, number " + index } }
        }
    }
    Loader {
        anchors.fill: parent
        active: win.page === 2
        sourceComponent: MeetingDocumentView { document: win.document }
    }
}
)";

class Child {
public:
    explicit Child(const std::filesystem::path& folder)
    {
        const auto key = libraryKey();
        m_db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        MeetingDocumentServices services;
        services.db = m_db;
        m_document = std::make_unique<MeetingDocumentController>(m_model, m_player, services);
    }

    bool show()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&m_engine);
        component.setData(windowQml, QUrl(QStringLiteral("file:///bench-drawn-document.qml")));
        m_root.reset(component.createWithInitialProperties({{"document", QVariant::fromValue(m_document.get())}}));
        m_window = qobject_cast<QQuickWindow*>(m_root.get());
        if (!m_window) {
            std::fprintf(stderr, "%s\n", component.errorString().toUtf8().constData());
            return false;
        }
        // The render thread may swap: a counter, read on the GUI thread.
        QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [this] { ++m_frames; }, Qt::DirectConnection);
        return drawnAfter([] { return true; }) >= 0;
    }

    // Milliseconds from `act` until `ready` holds and a frame made after that is on screen; -1
    // when that does not come within a minute.
    double timed(const std::function<void()>& act, const std::function<bool()>& ready)
    {
        QElapsedTimer timer;
        timer.start();
        act();
        if (drawnAfter(ready) < 0) {
            return -1;
        }
        return double(timer.nsecsElapsed()) / 1e6;
    }

    void setPage(int page) { m_window->setProperty("page", page); }
    MeetingDocumentController& document() { return *m_document; }
    MeetingsDatabase& db() { return *m_db; }

    bool transcriptShown() const
    {
        // A tab left a moment ago may still be in the tree until its deferred deletion.
        for (const char* name : {"meetings-transcript-turns", "meetings-transcript-lines"}) {
            for (const auto* list : m_window->findChildren<QQuickItem*>(QString::fromLatin1(name))) {
                if (list->isVisible() && list->property("count").toInt() > 0) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    int drawnAfter(const std::function<bool()>& ready)
    {
        QElapsedTimer deadline;
        deadline.start();
        while (!ready()) {
            if (deadline.elapsed() > 60'000) {
                return -1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const int seen = m_frames;
        m_window->update();
        while (m_frames == seen) {
            if (deadline.elapsed() > 60'000) {
                return -1;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return m_frames;
    }

    std::shared_ptr<MeetingsDatabase> m_db;
    MeetingDetailModel m_model;
    MeetingAudioPlayer m_player {std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate())};
    std::unique_ptr<MeetingDocumentController> m_document;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    QQuickWindow* m_window = nullptr;
    std::atomic<int> m_frames {0};
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int runDrawnDocumentChild(const char* libraryFolder)
{
    Child child {std::filesystem::path(libraryFolder)};
    if (!child.show()) {
        return 1;
    }
    MeetingDocumentController& document = child.document();
    const auto loaded = [&document] { return document.isLoaded(); };
    std::map<std::string, double> shown;
    shown["reference_page"] = child.timed([&] { child.setPage(1); }, [] { return true; });
    shown["cold_open"] = child.timed([&] {
        document.setRecord(recordOf(firstOpened));
        child.setPage(2);
    }, loaded);
    shown["cold_transcript"] = child.timed([&] { document.pickTab(1); }, [&] { return child.transcriptShown(); });
    (void)child.timed([&] { document.pickTab(0); }, [] { return true; });
    shown["warm_open"] = child.timed([&] { document.setRecord(recordOf(secondOpened)); }, loaded);
    if (document.shownTabValue() != 0) {
        std::fprintf(stderr, "the second meeting opened on its transcript\n");
        (void)child.timed([&] { document.pickTab(0); }, [] { return true; });
    }
    shown["warm_transcript"] = child.timed([&] { document.pickTab(1); }, [&] { return child.transcriptShown(); });
    (void)MeetingDetailContent::loadData(slugOf(firstOpened), child.db());
    QElapsedTimer read;
    read.start();
    (void)MeetingDetailContent::loadData(slugOf(firstOpened), child.db());
    shown["bare_read"] = double(read.nsecsElapsed()) / 1e6;
    std::ostringstream line;
    line << "DRAWN";
    for (const char* figure : figures) {
        line << ' ' << figure << '=' << shown[figure];
    }
    std::printf("%s\n", line.str().c_str());
    return 0;
}

int seedDrawnDocumentLibrary(const char* folder)
{
    return seedLibrary(folder) ? 0 : 1;
}

int printDrawnDocumentFigures(const char* self, int runs)
{
    TemporaryFolder library;
    std::fprintf(stderr, "seeding %d meetings\n", libraryMeetings);
    if (!seedLibrary(library.path())) {
        return 1;
    }
    std::map<std::string, std::vector<double>> measured;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(self), {QStringLiteral("--drawn"), QString::fromStdString(library.path().string())});
        if (!child.waitForFinished(300'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the drawn-document run %d failed\n", run);
            return 1;
        }
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        for (const QString& line : output.split(u'\n')) {
            if (!line.startsWith(QLatin1String("DRAWN "))) {
                continue;
            }
            std::fprintf(stderr, "run %d: %s\n", run, qPrintable(line));
            for (const QString& pair : line.mid(6).split(u' ', Qt::SkipEmptyParts)) {
                const auto parts = pair.split(u'=');
                const double value = parts.value(1).toDouble();
                if (value < 0) {
                    std::fprintf(stderr, "the drawn-document run %d never drew %s\n", run, qPrintable(parts[0]));
                    return 1;
                }
                measured[parts[0].toStdString()].push_back(value);
            }
        }
    }
    const benchlines::Printer printer("meeting_document");
    const double reference = median(measured["reference_page"]);
    const double bareRead = median(measured["bare_read"]);
    printer.figure("reference_page_drawn", reference, "ms");
    printer.figure("bare_read", bareRead, "ms");
    for (const char* figure : {"cold_open", "cold_transcript", "warm_open", "warm_transcript"}) {
        const double ms = median(measured[figure]);
        const std::string name = std::string("drawn_") + figure;
        printer.figure(name, ms, "ms", benchlines::below(goalMs));
        // Cold against the first plain page the same process draws; warm against the bare read.
        const bool cold = std::string_view(figure).starts_with("cold");
        printer.ratio(name, ms / (cold ? reference : bareRead), cold ? "reference_page_drawn" : "bare_read");
    }
    return 0;
}
