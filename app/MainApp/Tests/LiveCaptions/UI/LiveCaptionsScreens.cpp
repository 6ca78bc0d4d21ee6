// Pictures of the caption card over a desktop-like backdrop and of the real panel:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/LiveCaptions/UI/live_captions_screens <folder>
// With --hold SECONDS the real panel then stays on screen that long with a card, as long empty and
// as long being moved, saying which on stdout, for a screen grab under a compositor.
#include "LiveCaptions/UI/LiveCaptionsWindowController.h"
#include "LiveCaptionsBench.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Tallyhollow_LiveCaptionsPlugin)

namespace {

bool save(QQuickWindow& window, const QString& path)
{
    QTest::qWait(400);
    const QImage image = window.grabWindow();
    return !image.isNull() && image.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const int holdMs = argc > 3 && QByteArray(argv[2]) == "--hold" ? int(std::atof(argv[3]) * 1000) : 0;
    QDir().mkpath(folder);
    LiveCaptionsBench bench;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("bench"), &bench);
    engine.load(QUrl::fromLocalFile(QStringLiteral(LIVE_CAPTIONS_SCREENS_HOST)));
    auto* host = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!host) return 1;
    host->show();
    bool ok = true;

    bench.backend(QStringLiteral("Parakeet EOU \u00b7 EN"));
    bench.finalLine(QStringLiteral("So the release moves to Thursday, if the tests pass tonight."), QStringLiteral("app"),
                    QStringLiteral("Ada"));
    bench.finalLine(QStringLiteral("Fine by me."), QStringLiteral("mic"), QStringLiteral("Me"));
    bench.partial(QStringLiteral("and the notes go out tomorrow morning"), QStringLiteral("app"));
    bench.partial(QStringLiteral("I will write"), QStringLiteral("mic"));
    ok = save(*host, folder + QStringLiteral("/card-backend-finals-partials.png")) && ok;

    bench.advance(3.0);  // half faded
    QTest::qWait(300);
    ok = save(*host, folder + QStringLiteral("/card-fading-3s.png")) && ok;

    bench.clear();
    bench.backend(QStringLiteral("Re-transcribe"));
    bench.finalLine(QStringLiteral("A long line that wraps over more than one row, because people rarely stop talking at the edge of a caption card."),
                    QStringLiteral("app"), QStringLiteral("Remote"));
    ok = save(*host, folder + QStringLiteral("/card-wrapping.png")) && ok;

    // The real panel, where it goes by default, with the window controller.
    if (holdMs > 0) host->hide();  // only the panel over what else is on screen
    bench.clear();
    bench.backend(QStringLiteral("Nemotron \u00b7 DE"));
    bench.finalLine(QStringLiteral("Guten Morgen zusammen."), QStringLiteral("app"), QStringLiteral("Remote"));
    std::map<std::string, std::string> stored;
    LiveCaptionsWindowController panel(engine, bench.state(),
                                       {.read = [&] { return std::optional(stored); },
                                        .write = [&](std::map<std::string, std::string> origin) { stored = std::move(origin); }});
    panel.show();
    if (!panel.window()) return 1;
    ok = save(*panel.window(), folder + QStringLiteral("/panel.png")) && ok;
    const QRect geometry = panel.window()->geometry();
    std::printf("panel at %d,%d %dx%d flags 0x%x\n", geometry.x(), geometry.y(), geometry.width(), geometry.height(),
                unsigned(panel.window()->flags()));
    const auto hold = [&](const char* what) {
        if (holdMs <= 0) return;
        std::printf("%s\n", what);
        std::fflush(stdout);
        QTest::qWait(holdMs);
    };
    hold("card");
    if (holdMs > 0) {
        bench.clear();
        hold("empty");
    }
    panel.beginMove();
    ok = save(*panel.window(), folder + QStringLiteral("/panel-moving.png")) && ok;
    hold("moving");
    return ok ? 0 : 2;
}
