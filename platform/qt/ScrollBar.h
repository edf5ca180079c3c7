#pragma once

#include <QScrollBar>

#include <cstdint>

// A horizontal scroll bar with the class library's rules: a Min above the
// current Max or a Max below the current Min is ignored, Position is clamped
// into the range, and only the user's moves raise OnChange; changes made by
// the program stay silent. Starts at 0..100, position 0. Like the other
// controls it takes the focus, by Tab or by a click, and the arrow keys,
// PageUp, PageDown, Home and End move it as the user's moves: Right, Up and
// PageUp toward Max, Left, Down and PageDown toward Min. Once the keyboard
// has brought the focus to it, it shows a focus mark as buttons and check
// boxes do.
class TScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit TScrollBar(QWidget* parent = nullptr);

    std::int32_t Min() const { return minimum(); }
    std::int32_t Max() const { return maximum(); }
    std::int32_t Position() const { return value(); }
    void SetMin(std::int32_t value);
    void SetMax(std::int32_t value);
    void SetPosition(std::int32_t value);

signals:
    void OnChange();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool programChange_ = false;
};
