#pragma once

#include "Search/SearchPaletteModel.h"

#include <QObject>

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;

// The palette's window: a frameless tool window above the others, on the screen under the
// pointer, its top edge held 22 % down while its height follows the results, hidden when it
// loses focus or a hit is opened. Built on the first show and kept for the run.
class SearchPaletteWindowController : public QObject {
    Q_OBJECT
public:
    SearchPaletteWindowController(QQmlEngine& engine, SearchPaletteModel::Dependencies dependencies,
                                  QObject* parent = nullptr);
    ~SearchPaletteWindowController() override;

    SearchPaletteModel& model() noexcept { return *m_model; }
    QQuickWindow* window() const noexcept { return m_window.get(); }

    // Clears and re-runs the search, places the window, raises it and selects the field's text.
    void show();
    void hide();

private:
    bool ensureWindow();
    void place();
    void keepTop();

    QQmlEngine& m_engine;
    std::unique_ptr<SearchPaletteModel> m_model;
    std::unique_ptr<QQuickWindow> m_window;
    std::optional<int> m_anchoredTop;
};
