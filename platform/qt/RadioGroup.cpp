/*
 * A group box holding one radio button per item. It owns the buttons, rebuilds them wholesale in
 * SetItems and lays them out again on every resize. The checked index is found by scanning the
 * buttons, and auto-exclusivity keeps at most one of them checked.
 */
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void TRadioGroup::SetItems(const QStringList& items) {
    // The old buttons are deleted before the new ones are made, so any pointer obtained from
    // Button() goes stale.
    for (QRadioButton* button : buttons_)
        delete button;
    buttons_.clear();
    for (const QString& text : items) {
        auto* button = new QRadioButton(text, this);
        button->setAutoExclusive(true);
        button->show();
        buttons_.push_back(button);
    }
    PlaceButtons();
}

int TRadioGroup::ItemIndex() const {
    for (int i = 0; i < Count(); ++i)
        if (buttons_[i]->isChecked())
            return i;
    return -1;
}

void TRadioGroup::SetItemIndex(int index) {
    if (buttons_.empty())
        return;
    if (index >= Count())
        index = Count() - 1;
    if (index < 0) {
        // Auto-exclusive buttons cannot all be cleared one by one.
        for (QRadioButton* button : buttons_) {
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
        return;
    }
    buttons_[index]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    PlaceButtons();
}

void TRadioGroup::PlaceButtons() {
    // The items share the space below the caption evenly, top to bottom.
    if (buttons_.empty())
        return;
    const QRect area = contentsRect().adjusted(8, 4, -4, -4);
    // Integer division: an area 100 pixels high with 3 items gives rows of 33, leaving 1 pixel
    // spare at the bottom.
    const int rowHeight = area.height() / Count();
    for (int i = 0; i < Count(); ++i)
        buttons_[i]->setGeometry(area.x(), area.y() + i * rowHeight, area.width(), rowHeight);
}
