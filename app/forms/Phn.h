#pragma once

#include <QObject>
#include <QWidget>

#include <memory>

// Bare for now: the window and its creation and destruction.
class TForm1 : public QObject {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;
    QWidget* Window() const { return window_.get(); }

private:
    std::unique_ptr<QWidget> window_;
};

extern TForm1* Form1;
