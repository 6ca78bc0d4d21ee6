#pragma once

#include "Support/UI/WindowFrameMemory.h"
#include "Support/UI/WindowPlacement.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <optional>

class QQuickWindow;
class QWindow;

// Keeps a window where a person sees it: placed by WindowPlacementPolicy before it shows, and
// placed again while its content settles its size, until it is moved or used.
class WindowPlacer final : public QObject {
public:
    // Lives as the window's child. `owner` may be null: centred on the screen then. With `memory`
    // the window opens where it was left and its place is kept as it closes.
    static void attach(QWindow& window, QWindow* owner, std::optional<WindowFrameMemory> memory = std::nullopt);
    WindowPlacer(QWindow& window, QWindow* owner, std::optional<WindowFrameMemory> memory);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void sizeChanged();
    void moved();
    PlacementMargins assumedMargins() const;

    QWindow& m_window;
    QPointer<QWindow> m_owner;
    std::optional<WindowFrameMemory> m_memory;
    std::optional<QRect> m_remembered;  // until the person moves or resizes it
    QSize m_wanted;
    QRect m_placed;
    PlacementMargins m_margins;
    bool m_following = true;
    bool m_shown = false;
    bool m_placing = false;
};

enum class EscapeCloses { sheet, sheetThenWindow };
enum class CtrlWCloses { no, yes };

// Esc, when nothing inside the window took it, closes the sheet or dialog opened last (where it
// closes on Esc), and with `sheetThenWindow` the window itself when no sheet is open. Ctrl+W,
// where asked, closes the window whatever has the focus.
void installCloseKeys(QQuickWindow& window, EscapeCloses escape, CtrlWCloses ctrlW);

// The window's modal sheets and dialogs open below its menu bar and toolbar and inside its edges,
// shrunk where they are larger; one that sets its own margins keeps them.
void keepSheetsInContent(QQuickWindow& window);
