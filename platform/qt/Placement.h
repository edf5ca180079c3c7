#pragma once

#include <QWidget>

// Controls are placed by left, bottom, width and height counted from the
// parent's bottom-left corner, and keep that distance from the corner when
// the parent changes size; that is what lets a smaller client area show the
// lower-left part of a window.
void PlaceControl(QWidget* control, int left, int bottom, int width, int height);

// Places every anchored child of parent again for the parent's current size.
// Runs by itself on each resize of the parent.
void ReplaceChildren(QWidget* parent);

// The bottom offset of an anchored control (its distance from the parent's
// bottom edge); -1 when the control was not placed by PlaceControl.
int ControlBottom(const QWidget* control);
