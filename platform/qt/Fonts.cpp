/*
 * Turns a face name and point size into a Qt font, mapping two desktop face families onto the
 * system's general font. It also reports the primary screen's pixel size, or 0 when Qt has no
 * primary screen.
 */
#include "Fonts.h"

#include "Exception.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

QFont ScreenFont(const std::string& face, int pointSize) {
    if (pointSize <= 0)
        throw Exception("Invalid font size");
    // Matching is by prefix, so "WarpSans Bold" takes this branch and is made bold by the later
    // search for "Bold".
    if (StartsWith(face, "System Proportional") || StartsWith(face, "WarpSans")) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
        font.setPointSize(pointSize);
        font.setBold(face.find("Bold") != std::string::npos);
        return font;
    }
    QFont font(QString::fromStdString(face), pointSize);
    return font;
}

int ScreenWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().width() : 0;
}

int ScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().height() : 0;
}
