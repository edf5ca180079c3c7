#pragma once

#include <QFont>

#include <string>

// The font for a face name and a point size. Faces of the original desktop
// that Linux does not have ("System Proportional", "WarpSans Bold" and their
// variants) become the desktop's default sans-serif face at that size, bold
// where the name says so. Throws Exception for a size that is not positive.
QFont ScreenFont(const std::string& face, int pointSize);

// The primary screen's size in pixels.
int ScreenWidth();
int ScreenHeight();
