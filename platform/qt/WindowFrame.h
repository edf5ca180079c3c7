#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

// A window's stored place and size are the whole window's, frame included,
// where a window manager draws a frame; they mean the same when read and
// when written. Without a window manager the frame and the client area are
// the same.
//
// A window manager frames a window only once it is shown, often after the
// show and without a move or resize event. Each window placed through these
// functions is watched: when its frame arrives or changes, the client area
// gives way so that the whole window stays where it was placed, at its size.
// While a window is maximised or full screen, its stored place and size are
// those it had before (its normal place and size).

// The frame around the window's client area as the window system tells it
// now; empty while it has none.
QMargins FrameOf(const QWidget* window);

// The whole window's place and size, frame included: what a window stores.
QRect OuterGeometry(const QWidget* window);
QSize OuterSize(const QWidget* window);
QPoint OuterPos(const QWidget* window);

// Places the window so that the whole window, frame included, covers outer,
// now and once its frame arrives.
void SetOuterGeometry(QWidget* window, const QRect& outer);
// Sizes the whole window, keeping its top-left corner.
void SetOuterSize(QWidget* window, QSize outer);
// Moves the whole window's top-left corner, keeping its size.
void SetOuterPos(QWidget* window, QPoint outer);

// True while the window manager holds the window maximised or full screen:
// its size is then the window manager's, not the program's.
bool IsMaximised(const QWidget* window);

// False where the platform keeps the places of windows to itself (Wayland):
// a window there can neither learn nor choose where it is, and the place Qt
// tells is none on the screen. A stored place is then kept as it was, for
// the next start on a platform that places windows; sizes hold everywhere.
bool PlacesWindows();

// A screen as a window restored from a profile is judged against: the whole
// screen, and the part of it that windows may take (without panels).
struct TScreenArea {
    QRect geometry;
    QRect available;
};

// Where a whole window stored at pos with size goes back so that the user
// can reach it. A window every part of which lies on some screen's
// available area stays exactly as stored, also across two screens.
// Otherwise it belongs to the screen holding most of it (the first of
// screens, the primary one, when none holds any): its size is cut to that
// screen's available area and it moves the least distance that puts all of
// it inside, so its title bar is never above the top. With no screens the
// window stays as stored.
QRect PlaceOnScreen(QPoint pos, QSize size, const std::vector<TScreenArea>& screens);

// The size a window stored at pos takes: each of width and height as
// stored, or the design's where the stored one is not above 0 or would
// reach past the last pixel an int can name.
QSize StoredSize(QPoint pos, QSize stored, QSize design);

// The whole window's top-left corner at its design place: left and bottom
// counted from the primary screen's available area, for a window of outer
// size.
QPoint DesignPlace(int left, int bottom, QSize outer);

// The screens the program's windows can be shown on now (those of the
// desktop of the primary screen), the primary one first.
std::vector<TScreenArea> Screens();

// PlaceOnScreen against the screens the program sees now.
QRect OnScreen(QPoint pos, QSize size);

// True when the point lies on one of the screens the program sees now.
bool OnAScreen(QPoint point);
