#include "Vault/UI/MeetingsMigrationScreen.h"

#include <QEventLoop>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <future>
#include <thread>

QString MeetingsMigrationModel::percentText() const
{
    if (!m_shown.percent) {
        return {};
    }
    const QLocale locale;
    return locale.toString(*m_shown.percent) + locale.percent();
}

void MeetingsMigrationModel::apply(MeetingsMigrationPresentation next)
{
    if (next == m_shown) {
        return;
    }
    m_shown = std::move(next);
    Q_EMIT presentationChanged();
}

MeetingsMigrationScreen::MeetingsMigrationScreen(QObject* parent)
    : QObject(parent)
{
}

MeetingsMigrationScreen::~MeetingsMigrationScreen() = default;

void MeetingsMigrationScreen::refresh(bool finished)
{
    const double elapsedSeconds = double(m_clock.nsecsElapsed()) * 1e-9;
    auto next = MeetingsMigrationPresentation::compute({elapsedSeconds, m_fraction, finished});
    // The window exists before the model says it shows, so it appears with its first notice.
    if (next.shown && !m_engine) {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&m_model)}});
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/Vault/MeetingsMigrationWindow.qml")));
    }
    m_model.apply(std::move(next));
}

void MeetingsMigrationScreen::run(const std::function<void(const Report&)>& work)
{
    QEventLoop loop;
    m_clock.start();
    m_fraction.reset();
    m_running = true;
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, this, [this] { refresh(false); });
    tick.start();

    const Report report = [this](double fraction) {
        QMetaObject::invokeMethod(
            this,
            [this, fraction] {
                if (m_running) {  // a report that arrives after the end changes nothing
                    m_fraction = fraction;
                    refresh(false);
                }
            },
            Qt::QueuedConnection);
    };
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::jthread worker([&] {
        work(report);
        done.set_value();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Nothing shows before a second has passed, so an open that ends sooner never turns the
    // event loop: events queued meanwhile must not run while the caller is half built.
    if (finished.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        loop.exec();
    }
    worker.join();
    tick.stop();
    m_running = false;
    refresh(true);
    m_engine.reset();
}
