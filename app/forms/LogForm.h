#pragma once

#include <QObject>
#include <QWidget>

#include <memory>

// Bare for now: the window and its creation and destruction.
class TLogForm : public QObject {
    Q_OBJECT
public:
    TLogForm();
    ~TLogForm() override;
    QWidget* Window() const { return window_.get(); }

private:
    std::unique_ptr<QWidget> window_;
};

extern TLogForm* LogForm;
