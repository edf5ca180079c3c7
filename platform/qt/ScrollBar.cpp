#include "ScrollBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

// Marks the changes made from inside a setter, so that valueChanged can tell
// them from the user's.
class TProgramChange {
public:
    explicit TProgramChange(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TProgramChange() { flag_ = old_; }
    TProgramChange(const TProgramChange&) = delete;
    TProgramChange& operator=(const TProgramChange&) = delete;

private:
    bool& flag_;
    bool old_;
};

} // namespace

TScrollBar::TScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    // Qt's scroll bars take no focus, being parts of scrolled views; this one
    // is a control of its own, a stop in its window's tab order.
    setFocusPolicy(Qt::StrongFocus);
    // Qt turns a scroll bar's keys round for scrolled views, where PageDown
    // moves down the text; here each key moves the thumb the way it points,
    // and PageUp and PageDown move by a page toward Max and Min.
    setInvertedControls(false);
    {
        TProgramChange guard(programChange_);
        setRange(0, 100);
        setValue(0);
    }
    connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
        if (!programChange_)
            emit OnChange();
    });
}

void TScrollBar::SetMin(std::int32_t value) {
    if (value > maximum())
        return;
    TProgramChange guard(programChange_);
    setMinimum(value);
}

void TScrollBar::SetMax(std::int32_t value) {
    if (value < minimum())
        return;
    TProgramChange guard(programChange_);
    setMaximum(value);
}

void TScrollBar::SetPosition(std::int32_t value) {
    TProgramChange guard(programChange_);
    setValue(value); // clamps into the range
}

void TScrollBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    if (!hasFocus())
        return;
    // Qt's styles draw no focus on a scroll bar, since theirs never take it;
    // this one gets the frame the style draws round a focused check box,
    // under the same rule (shown once the keyboard has moved the focus).
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
