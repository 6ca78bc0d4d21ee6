#pragma once

// Whether what lies under a window's clear pixels can show through it: true under a compositing
// manager (the owner of _NET_WM_CM_S<screen>, which every Xwayland desktop has) and away from
// X11; false on a plain X server, which shows such pixels black.
bool compositingManagerRunning();
