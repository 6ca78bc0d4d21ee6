#pragma once

#include <QObject>

#include <functional>

// Menu commands of the main window that reach the application.
class AppCommands : public QObject {
    Q_OBJECT
public:
    explicit AppCommands(std::function<void()> showSearchPalette, QObject* parent = nullptr)
        : QObject(parent)
        , m_showSearchPalette(std::move(showSearchPalette))
    {
    }

    // "Search Meetings…", Ctrl+K.
    Q_INVOKABLE void showSearchPalette() { m_showSearchPalette(); }
    // "Status Panel": the menu-bar panel, for desktops without a tray.
    Q_INVOKABLE void showStatusPanel()
    {
        if (m_showStatusPanel) {
            m_showStatusPanel();
        }
    }
    void setShowStatusPanel(std::function<void()> show) { m_showStatusPanel = std::move(show); }
    // "Move Live Captions": the captions panel takes the mouse until a drag ends or Escape.
    Q_INVOKABLE bool canMoveLiveCaptions() const { return static_cast<bool>(m_moveLiveCaptions); }
    Q_INVOKABLE void moveLiveCaptions()
    {
        if (m_moveLiveCaptions) {
            m_moveLiveCaptions();
        }
    }
    void setMoveLiveCaptions(std::function<void()> move) { m_moveLiveCaptions = std::move(move); }

private:
    std::function<void()> m_showSearchPalette;
    std::function<void()> m_showStatusPanel;
    std::function<void()> m_moveLiveCaptions;
};
