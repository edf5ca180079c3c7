#include "WindowFrame.h"

#include <QRect>

#include <algorithm>

QMargins FrameOf(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QSize OuterSize(const QWidget* window) {
    return window->frameGeometry().size();
}

void SetOuterSize(QWidget* window, QSize outer) {
    const QMargins frame = FrameOf(window);
    window->resize(std::max(outer.width() - frame.left() - frame.right(), 1),
                   std::max(outer.height() - frame.top() - frame.bottom(), 1));
}

void KeepOuterSize(QWidget* window, QMargins& known) {
    const QMargins frame = FrameOf(window);
    if (frame == known)
        return;
    const QSize outer =
        window->size() + QSize(known.left() + known.right(), known.top() + known.bottom());
    known = frame;
    SetOuterSize(window, outer);
}
