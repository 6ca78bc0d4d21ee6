// Cost of the shared components next to plain Qt Quick controls, measured in the same run so
// that a noisy machine affects both alike: 1,000 rows of a status line, a capsule tag and a
// "More" menu against 1,000 rows of two plain texts and a plain button (created, laid out and
// drawn once, offscreen), and the chip layout of 10,000 chips against one plain pass over
// the same sizes.
//   bench_ui [rows] [rounds]   (defaults: 1000 rows, best of 5)
#include "UI/ChipFlowLayout.h"
#include "UI/ObjectCommandsModel.h"
#include "BenchLines.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)

namespace {

using Clock = std::chrono::steady_clock;

double bestSeconds(int rounds, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

QByteArray rowsSource(const QByteArray& row, int rows)
{
    return "import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.UI\n"
           "Window { id: win; width: 640; height: 480; visible: true\n"
           "  property var commands\n"
           "  Column { Repeater { model: "
        + QByteArray::number(rows) + "\n    Row { spacing: 8\n" + row + "\n    } } } }\n";
}

// Creates the window, lays it out and draws its first frame; then throws it away.
void createAndDraw(QQmlEngine& engine, const QByteArray& source, ObjectCommandsModel& commands)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("file:///bench-ui.qml")));
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"commands", QVariant::fromValue(&commands)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::abort();
    }
    const QImage frame = window->grabWindow();
    if (frame.isNull()) {
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ObjectCommand rename;
    rename.title = "Rename";
    rename.systemImage = "plus";
    rename.perform = [] {};
    ObjectCommand remove = rename;
    remove.title = "Delete";
    remove.role = ObjectCommand::Role::destructive;
    ObjectCommandsModel commands({{rename}, {remove}}, ObjectCommandPresentation::glyphs);

    const QByteArray shared = rowsSource(
        "StatusLine { tone: StatusTone.Ready; text: 'Transcript ready' }\n"
        "CapsuleTag { title: 'Default' }\n"
        "ObjectCommandMenu { a11yID: 'row-more'; commands: win.commands }",
        rows);
    const QByteArray plain = rowsSource(
        "Text { text: 'Transcript ready'; font.pixelSize: 11 }\n"
        "Text { text: 'Default'; font.pixelSize: 11 }\n"
        "Button { text: 'More' }",
        rows);
    createAndDraw(engine, plain, commands);  // warm up: types, caches, glyphs
    createAndDraw(engine, shared, commands);
    // Interleaved, so that a change in the machine's load between the two halves does not
    // show up as a difference between them.
    double plainSeconds = 1e300, sharedSeconds = 1e300;
    for (int i = 0; i < rounds; ++i) {
        plainSeconds = std::min(plainSeconds, bestSeconds(1, [&] { createAndDraw(engine, plain, commands); }));
        sharedSeconds = std::min(sharedSeconds, bestSeconds(1, [&] { createAndDraw(engine, shared, commands); }));
    }

    constexpr int chips = 10000;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> width(20, 120), height(18, 26);
    std::vector<QSizeF> sizes;
    for (int i = 0; i < chips; ++i) {
        sizes.emplace_back(width(random), height(random));
    }
    const int layoutRounds = 200;
    double sink = 0;
    const double layoutSeconds = bestSeconds(5, [&] {
        for (int i = 0; i < layoutRounds; ++i) {
            sink += computeLayout(sizes, 600, 6).totalSize.height();
        }
    });
    // The floor: one pass that only writes a point per size.
    const double passSeconds = bestSeconds(5, [&] {
        for (int i = 0; i < layoutRounds; ++i) {
            std::vector<QPointF> points;
            points.reserve(sizes.size());
            double x = 0;
            for (const QSizeF& size : sizes) {
                points.emplace_back(x, 0);
                x += size.width();
            }
            sink += points.back().x();
        }
    });

    std::printf("bench_ui: %d rows, best of %d; %d chips\n", rows, rounds, chips);
    std::printf("  %-44s %8.1f ms\n", "plain rows (Text, Text, Button)", plainSeconds * 1e3);
    std::printf("  %-44s %8.1f ms  %.2fx the plain rows\n", "shared rows (StatusLine, CapsuleTag, More)",
                sharedSeconds * 1e3, sharedSeconds / plainSeconds);
    std::printf("  %-44s %8.1f us  %.2fx one plain pass\n", "computeLayout, 10,000 chips",
                layoutSeconds / layoutRounds * 1e6, layoutSeconds / passSeconds);
    std::printf("(checksum %.0f)\n", sink);
    const bool withinBudget = sharedSeconds <= 2 * plainSeconds;
    const benchlines::Printer bench("ui");
    bench.figure("shared_rows", sharedSeconds * 1e3, "ms");
    bench.ratio("shared_rows", sharedSeconds / plainSeconds, "plain rows", benchlines::atMost(2));
    bench.figure("compute_layout_10000_chips", layoutSeconds / layoutRounds * 1e6, "us");
    bench.ratio("compute_layout_10000_chips", layoutSeconds / passSeconds, "one plain pass");
    std::printf("shared rows %s 2x the plain rows\n", withinBudget ? "stay within" : "EXCEED");
    return withinBudget ? 0 : 1;
}
