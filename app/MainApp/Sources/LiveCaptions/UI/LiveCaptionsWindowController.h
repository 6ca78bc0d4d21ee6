#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LiveCaptionsState;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

// Owns the floating captions panel: built on the first show(), then kept; placed at the saved
// origin while a screen still shows it, else bottom centre; each move saves the new origin.
// GUI thread.
class LiveCaptionsWindowController : public QObject {
    Q_OBJECT
public:
    using StoredOrigin = std::optional<std::map<std::string, std::string>>;
    struct OriginStore {
        std::function<StoredOrigin()> read;
        std::function<void(std::map<std::string, std::string>)> write;
    };

    LiveCaptionsWindowController(QQmlEngine& engine, LiveCaptionsState& state, OriginStore origins,
                                 QObject* parent = nullptr);
    ~LiveCaptionsWindowController() override;

    void show();
    void hide();
    // Lets the panel take the mouse until a drag ends or Escape; shows it first. Escape counts in
    // any of the application's windows: a compositor may leave the keyboard on the window the
    // move was asked from, since the panel is not its to focus.
    void beginMove();

    QQuickWindow* window() const noexcept { return m_window.data(); }
    bool isMoving() const;
    // Panels built so far (one at most).
    int panelsBuilt() const noexcept { return m_panelsBuilt; }

Q_SIGNALS:
    // A move finished and its origin was saved.
    void moveEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void persistOrigin(int x, int y);
    void updateMask();

private:
    QQuickWindow* ensurePanel();

    QQmlEngine& m_engine;
    LiveCaptionsState& m_state;
    OriginStore m_origins;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_card;
    std::unique_ptr<QQuickWindow> m_owned;
    int m_panelsBuilt = 0;
};
