#include "Placement.h"

#include <QEvent>
#include <QPointer>
#include <QRect>
#include <QVariant>

namespace {

const char* const AnchorProperty = "qarnith2BottomLeft";
const char* const FilterProperty = "qarnith2AnchorsChildren";

// One per parent: re-places the anchored children after each resize.
class TAnchorFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window resized while hidden may get its resize event late or not
        // at all, so its show places the children too.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            if (auto* parent = qobject_cast<QWidget*>(watched))
                ReplaceChildren(parent);
        }
        return false;
    }
};

void PlaceOne(QWidget* control, const QRect& anchor) {
    // anchor holds left, bottom, width, height.
    const int parentHeight = control->parentWidget()->height();
    control->setGeometry(anchor.x(), parentHeight - anchor.y() - anchor.height(), anchor.width(),
                         anchor.height());
}

} // namespace

void PlaceControl(QWidget* control, int left, int bottom, int width, int height) {
    QWidget* parent = control->parentWidget();
    if (parent == nullptr) {
        control->setGeometry(left, bottom, width, height);
        return;
    }
    if (!parent->property(FilterProperty).toBool()) {
        parent->installEventFilter(new TAnchorFilter(parent));
        parent->setProperty(FilterProperty, true);
    }
    const QRect anchor(left, bottom, width, height);
    control->setProperty(AnchorProperty, anchor);
    PlaceOne(control, anchor);
}

void ReplaceChildren(QWidget* parent) {
    for (QObject* child : parent->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control == nullptr)
            continue;
        const QVariant anchor = control->property(AnchorProperty);
        if (anchor.isValid())
            PlaceOne(control, anchor.toRect());
    }
}

int ControlBottom(const QWidget* control) {
    const QVariant anchor = control->property(AnchorProperty);
    return anchor.isValid() ? anchor.toRect().y() : -1;
}
