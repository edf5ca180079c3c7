#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QWidget;

// The warning box: title "Warning", the text, one OK button. Modal. Neither
// box opens once the application is terminated (TApplication::Terminate).
void WarningBox(const std::string& text, QWidget* parent = nullptr);
// The plain information box: the program's path as title, one OK button.
void InformationBox(const std::string& text, QWidget* parent = nullptr);

// What a form's close handler may decide.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A window that runs modally. Every request to close it (the frame's close
// button, Escape, a Cancel button) asks CloseQuery first; it may keep the
// window open by setting the action to caNone.
class TDialogWindow : public QDialog {
    Q_OBJECT
public:
    explicit TDialogWindow(QWidget* parent = nullptr);

    std::function<void(TCloseAction& action)> CloseQuery;

    void reject() override;
};
