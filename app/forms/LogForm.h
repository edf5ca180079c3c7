#pragma once

#include "Exception.h"

#include <QMargins>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QEvent;
class QListWidget;
class QMenu;

// The log window: numbered, time-stamped lines of the command runs, kept only
// when the program runs with LOG. It pops up when a line arrives ("Popup on
// message") and hides when another window becomes active ("Close on exit");
// its size, position and both options live in the profile section "Log".
class TLogForm : public QObject {
    Q_OBJECT
public:
    TLogForm();
    ~TLogForm() override;
    QWidget* Window() const { return window_.get(); }

    void AddLine(const std::string& text);
    void PopupLog();
    void ExceptionToLog(const Exception& e);

    void LogFormOnCreate(QObject* sender);
    void LogFormOnDestroy(QObject* sender);
    void LogFormOnDeactivate(QObject* sender);
    void ShowMenuItemOnClick(QObject* sender);
    void CloseMenuItemOnClick(QObject* sender);
    void ExitMenuItemOnClick(QObject* sender);
    void ClearMenuItemOnClick(QObject* sender);

    // Owned by the window.
    QListWidget* LogMemo = nullptr;
    QAction* ClearMenuItem = nullptr;
    QAction* ExitMenuItem = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* ShowMenuItem = nullptr;
    QAction* CloseMenuItem = nullptr;

    // The number the next line gets; never reset, wraps at 16 bits.
    std::int16_t LineNo = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RestoreHandler();

    std::unique_ptr<QWidget> window_;
};

extern TLogForm* LogForm;

// The one entry from outside: adds a line to the log window once it exists.
void AddLogLine(const std::string& text);

// Nothing to register with Qt; kept so start-up reads the same for every unit.
void LogUnitInit();
