#pragma once

#include "Dialogs.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

class QChar;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRadioGroup;

// The modem settings dialog: COM port, modem type, tone dialling and the wait
// for the dial tone. OK applies and saves them, falling back to the previous
// settings when that fails.
class TSettingsForm : public QObject {
    Q_OBJECT
public:
    TSettingsForm();
    ~TSettingsForm() override;
    QWidget* Window() const { return window_.get(); }

    // Runs the dialog modally; the result is QDialog's.
    int ShowModal();

    void SettingsFormOnShow();
    void SettingsFormOnClose(TCloseAction& action);
    void Edit1OnKeyPress(QChar& key);
    void BitBtn1OnClick();

    QLabel* Label1 = nullptr;
    QLineEdit* COMEdit = nullptr;
    QCheckBox* ToneDialingCB = nullptr;
    QCheckBox* WaitCB = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* CancelBtn = nullptr;
    TRadioGroup* ModemTypeCB = nullptr;
    // The settings must be confirmed: Cancel hidden, closing refused.
    bool ForceSetup = false;
    // An OK has applied and saved the settings. A failed OK also ends the
    // forced mode, but what it leaves in effect was never confirmed to work.
    bool Confirmed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<TDialogWindow> window_;
};

extern TSettingsForm* SettingsForm;

// Converts a decimal text to a signed 32-bit number: leading blanks and a
// sign allowed, nothing after the digits. EConvertError otherwise.
int StrToInt(const std::string& text);
