#pragma once

#include "Exception.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>

// A named picture that the program asked for but does not carry.
DECLARE_EXCEPTION_CLASS(EInvalidBitmap, Exception)

enum TLedColor { lcRed = 0, lcGreen = 1, lcYellow = 2, lcBlue = 3 };

// One of the eight embedded lamp pictures ("RedOn", "RedOff", "GrOn", "GrOff",
// "YwOn", "YwOff", "BlOn", "BlOff"), found by name in any letter case.
// EInvalidBitmap when no picture has that name.
QImage LedBitmap(const QString& name);

// A small round lamp, lit or dark, in one of four colours. The colour is kept
// as a plain int: a value outside 0..3 is accepted and draws nothing.
class TLed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool LedCondition READ LedCondition WRITE SetLedCondition)
    Q_PROPERTY(int LedColor READ LedColor WRITE SetLedColor)
public:
    explicit TLed(QWidget* parent = nullptr);

    bool LedCondition() const { return ledCondition_; }
    int LedColor() const { return ledColor_; }
    // Both repaint on every write, also of the value already held.
    void SetLedCondition(bool value);
    void SetLedColor(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool ledCondition_ = false;
    int ledColor_ = lcRed;
    // Index 2 x colour + (0 lit, 1 dark).
    std::array<QImage, 8> bitmaps_;
};

// Makes the lamp pictures and the program's other pictures (resources under
// ":/pictures/") available. Runs once at start-up, before any window exists;
// calling it again does nothing.
void LEDUnitInit();

// Makes the program's own pictures under ":/pictures/" available; LEDUnitInit
// calls it, so only code that skips LEDUnitInit needs it.
void InitPictures();
