#include "Support/UI/SecondaryWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

PlacementRect toPlacement(const QRect& r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

PlacementMargins toPlacement(const QMargins& m)
{
    return {m.left(), m.top(), m.right(), m.bottom()};
}

bool hasMargins(const QMargins& m)
{
    return m.left() > 0 || m.top() > 0 || m.right() > 0 || m.bottom() > 0;
}

}  // namespace

void WindowPlacer::attach(QWindow& window, QWindow* owner, std::optional<WindowFrameMemory> memory)
{
    auto placer = std::make_unique<WindowPlacer>(window, owner, std::move(memory));
    placer->place();
    placer.release();  // the window's child
}

WindowPlacer::WindowPlacer(QWindow& window, QWindow* owner, std::optional<WindowFrameMemory> memory)
    : QObject(&window)
    , m_window(window)
    , m_owner(owner)
    , m_memory(std::move(memory))
    , m_remembered(m_memory ? m_memory->load() : std::nullopt)
    , m_wanted(window.size())
{
    connect(&window, &QWindow::widthChanged, this, &WindowPlacer::sizeChanged);
    connect(&window, &QWindow::heightChanged, this, &WindowPlacer::sizeChanged);
    connect(&window, &QWindow::xChanged, this, &WindowPlacer::moved);
    connect(&window, &QWindow::yChanged, this, &WindowPlacer::moved);
    // A hidden window is closing, and is destroyed soon: nothing is placed from here on.
    // Also emitted while the window is destroyed at quit, when its geometry is still its own.
    connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) {
            if (m_memory && m_shown) {
                m_memory->save(m_window.geometry());
            }
            m_following = false;
            m_window.removeEventFilter(this);
        } else {
            m_shown = true;
        }
    });
    window.installEventFilter(this);
}

PlacementMargins WindowPlacer::assumedMargins() const
{
    // Before it is mapped a window knows no decoration; the window manager gives every window the same.
    if (hasMargins(m_window.frameMargins())) {
        return toPlacement(m_window.frameMargins());
    }
    if (m_owner && hasMargins(m_owner->frameMargins())) {
        return toPlacement(m_owner->frameMargins());
    }
    for (const QWindow* other : QGuiApplication::topLevelWindows()) {
        if (other != &m_window && other->isVisible() && hasMargins(other->frameMargins())) {
            return toPlacement(other->frameMargins());
        }
    }
    return {};
}

void WindowPlacer::place()
{
    const QWindow* owner = m_owner && m_owner->isVisible() ? m_owner.data() : nullptr;
    QScreen* screen = owner ? owner->screen() : (m_owner ? m_owner->screen() : QGuiApplication::primaryScreen());
    if (!screen) {
        return;
    }
    WindowPlacementInput input;
    input.available = toPlacement(screen->availableGeometry());
    if (owner) {
        input.owner = toPlacement(owner->frameGeometry());
    }
    input.wantedWidth = m_wanted.width();
    input.wantedHeight = m_wanted.height();
    m_margins = assumedMargins();
    input.frame = m_margins;
    if (m_remembered) {
        input.remembered = toPlacement(*m_remembered);
    }
    const WindowPlacement placed = WindowPlacementPolicy{}.place(input);
    const QRect content(placed.content.x, placed.content.y, placed.content.width, placed.content.height);
    m_placing = true;
    if (placed.shrunk) {
        // A size fixed by the content would otherwise hold it past the screen's edge.
        m_window.setMinimumSize(m_window.minimumSize().boundedTo(content.size()));
    }
    m_window.setGeometry(content);
    m_placing = false;
    m_placed = content;
}

void WindowPlacer::sizeChanged()
{
    if (m_placing || !m_following) {
        return;
    }
    // The content settled on another size: centre that one.
    m_wanted = m_window.size();
    place();
}

void WindowPlacer::moved()
{
    if (m_placing || !m_following) {
        return;
    }
    if (m_window.position() != m_placed.topLeft()) {
        m_following = false;  // moved by the person or the window manager: theirs from now on
        return;
    }
    // Mapped: now the real decoration is known, and it may not be the one assumed.
    if (hasMargins(m_window.frameMargins()) && toPlacement(m_window.frameMargins()) != m_margins) {
        place();
    }
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Expose:
        // Framed by now: the decoration assumed before may not be the one it got.
        if (m_following && m_window.isExposed() && hasMargins(m_window.frameMargins())
            && toPlacement(m_window.frameMargins()) != m_margins) {
            place();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
        m_following = false;  // in use: never moved under the person's hand
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The overlay that holds the window's open popups, once the window has one.
QQuickItem* overlayOf(const QQuickWindow& window)
{
    const auto children = window.contentItem()->childItems();
    const auto it = std::ranges::find_if(children, [](const QQuickItem* item) { return item->inherits("QQuickOverlay"); });
    return it == children.end() ? nullptr : *it;
}

// The open popups of the window, the one opened last at the end.
std::vector<QObject*> openPopups(const QQuickWindow& window)
{
    std::vector<QObject*> popups;
    if (QQuickItem* overlay = overlayOf(window); overlay && overlay->isVisible()) {
        for (QQuickItem* item : overlay->childItems()) {
            if (item->isVisible() && item->parent() && item->parent()->property("closePolicy").isValid()) {
                popups.push_back(item->parent());
            }
        }
    }
    return popups;
}

constexpr int closeOnEscape = 0x10;  // Popup.CloseOnEscape

// Below the window's own menu bar and toolbar, and below a menu bar its content puts at its top.
qreal contentTop(const QQuickWindow& window, const QQuickItem* overlay)
{
    qreal top = 0;
    if (auto* content = window.property("contentItem").value<QQuickItem*>(); content && content != window.contentItem()) {
        top = content->mapToScene(QPointF(0, 0)).y();
    }
    const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible() || item == overlay) {
            return;
        }
        if (item->inherits("QQuickMenuBar")) {
            const QRectF bar = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (bar.top() <= top + 1) {
                top = std::max(top, bar.bottom());
            }
            return;
        }
        for (QQuickItem* child : item->childItems()) {
            visit(child);
        }
    };
    visit(window.contentItem());
    return top;
}

// Esc reaches the root item only when no control inside took it: it closes the sheet opened
// last when that one closes on Esc, else (with `closesWindow`) the window when no sheet is open.
class EscapeHandler final : public QObject {
public:
    EscapeHandler(QQuickWindow& window, bool closesWindow)
        : QObject(&window)
        , m_window(window)
        , m_closesWindow(closesWindow)
    {
        window.contentItem()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape
            || static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier) {
            return QObject::eventFilter(watched, event);
        }
        const std::vector<QObject*> popups = openPopups(m_window);
        if (!popups.empty()) {
            // A sheet without focus never sees the key itself. One that keeps Esc keeps its window too.
            if ((popups.back()->property("closePolicy").toInt() & closeOnEscape) != 0) {
                QMetaObject::invokeMethod(popups.back(), "close");
                return true;
            }
            return QObject::eventFilter(watched, event);
        }
        if (m_closesWindow) {
            m_window.close();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QQuickWindow& m_window;
    bool m_closesWindow;
};

// Ctrl+W before any item sees the key. Not a QShortcut: under QApplication those only match
// widget windows.
class CtrlWCloser final : public QObject {
public:
    explicit CtrlWCloser(QQuickWindow& window)
        : QObject(&window)
        , m_window(window)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_W && key->modifiers() == Qt::ControlModifier) {
                m_window.close();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QQuickWindow& m_window;
};

// Margins for each modal popup as it opens, checked every frame: the overlay's own signals also
// come while the window is being destroyed.
class SheetBounds final : public QObject {
public:
    explicit SheetBounds(QQuickWindow& window)
        : QObject(&window)
        , m_window(window)
    {
        connect(&window, &QQuickWindow::afterAnimating, this, &SheetBounds::bound);
    }

private:
    void bound()
    {
        for (QObject* popup : openPopups(m_window)) {
            if (!popup->property("modal").toBool() || popup->property("topMargin").toReal() >= 0) {
                continue;
            }
            popup->setProperty("topMargin", contentTop(m_window, overlayOf(m_window)));
            for (const char* side : {"leftMargin", "rightMargin", "bottomMargin"}) {
                if (popup->property(side).toReal() < 0) {
                    popup->setProperty(side, 0);
                }
            }
        }
    }

    QQuickWindow& m_window;
};

}  // namespace

// Each is the window's child and goes with it.

void keepSheetsInContent(QQuickWindow& window)
{
    std::make_unique<SheetBounds>(window).release();
}

void installCloseKeys(QQuickWindow& window, EscapeCloses escape, CtrlWCloses ctrlW)
{
    std::make_unique<EscapeHandler>(window, escape == EscapeCloses::sheetThenWindow).release();
    if (ctrlW == CtrlWCloses::yes) {
        std::make_unique<CtrlWCloser>(window).release();
    }
}
