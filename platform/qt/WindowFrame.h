#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>

// A window's stored size is its outer size, frame included, where a window
// manager draws a frame. Without one, the frame and the client area are the
// same.

// The frame around window's client area; empty while it has none.
QMargins FrameOf(const QWidget* window);

// The window's size with its frame.
QSize OuterSize(const QWidget* window);

// Sizes the client area so the whole window, frame included, has this size.
void SetOuterSize(QWidget* window, QSize outer);

// A window manager may frame a window only once it is shown. Called on the
// window's show, move and resize: when its frame differs from known, the
// client area gives way so the outer size stays, and known is updated.
void KeepOuterSize(QWidget* window, QMargins& known);
