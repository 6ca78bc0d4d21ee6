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

private:
    std::function<void()> m_showSearchPalette;
};
