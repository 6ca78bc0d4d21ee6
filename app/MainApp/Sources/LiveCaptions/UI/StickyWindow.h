#pragma once

class QWindow;

namespace stickyWindow {

// On X11: the window shows on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF, asked of the
// window manager and set on the window). Elsewhere nothing happens.
void showOnEveryDesktop(QWindow& window);

}  // namespace stickyWindow
