#pragma once

#include "Vault/MeetingsMigrationPresentation.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlApplicationEngine;

// The window's model: one presentation, notified only when it changes.
class MeetingsMigrationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(bool shown READ shown NOTIFY presentationChanged)
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY presentationChanged)
    Q_PROPERTY(bool hasPercent READ hasPercent NOTIFY presentationChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY presentationChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY presentationChanged)

public:
    using QObject::QObject;

    bool shown() const noexcept { return m_shown.shown; }
    QString title() const { return QString::fromStdString(m_shown.title); }
    QString detail() const { return QString::fromStdString(m_shown.detail); }
    bool hasPercent() const noexcept { return m_shown.percent.has_value(); }
    double fraction() const noexcept { return m_shown.percent.value_or(0) / 100.0; }
    QString percentText() const;

    const MeetingsMigrationPresentation& presentation() const noexcept { return m_shown; }
    void apply(MeetingsMigrationPresentation next);

Q_SIGNALS:
    void presentationChanged();

private:
    MeetingsMigrationPresentation m_shown;
};

// Runs the opening of the meetings database on a thread of its own while the event loop turns,
// and shows a window with its progress once it has taken a second: a migration of a large
// library can take a minute, and the start-up would otherwise show nothing at all meanwhile.
class MeetingsMigrationScreen : public QObject {
    Q_OBJECT

public:
    // Tells how far the migrations are, 0 to 1; callable from any thread.
    using Report = std::function<void(double fraction)>;

    explicit MeetingsMigrationScreen(QObject* parent = nullptr);
    ~MeetingsMigrationScreen() override;

    MeetingsMigrationModel& model() noexcept { return m_model; }

    // Returns once `work` has returned, its window closed.
    void run(const std::function<void(const Report&)>& work);

private:
    void refresh(bool finished);

    MeetingsMigrationModel m_model;
    QElapsedTimer m_clock;
    std::optional<double> m_fraction;
    bool m_running = false;
    std::unique_ptr<QQmlApplicationEngine> m_engine;  // made only when the window shows
};
