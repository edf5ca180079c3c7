// The main window's dial pad, keyboard shortcuts, touch tones, quick dial,
// volume bars and Mute.

#include "Phn.h"

#include "AtCommands.h"
#include "Components.h"
#include "Globals.h"
#include "KeyCodes.h"
#include "PhnBook.h"
#include "ScrollBar.h"
#include "StringGrid.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int MaxNumberLength = 255;

bool IsDialPadChar(std::uint32_t code) {
    return code == '!' || code == '#' || code == '*' || code == ',' || (code >= '0' && code <= '9');
}

} // namespace

void TForm1::SpeedButtonClick(QObject* sender) {
    // A click on the pad never shows a message, whatever goes wrong.
    try {
        auto* button = qobject_cast<QPushButton*>(sender);
        if (button == nullptr)
            throw Exception("Invalid class typecast");
        const int tag = Tag(button);
        if (tag >= 0 && tag <= 9)
            DialPadKey(static_cast<char>('0' + tag));
        else if (tag == 10)
            DialPadKey('*');
        else if (tag == 11)
            DialPadKey('#');
    } catch (...) {
    }
}

void TForm1::DialPadKey(char key) {
    if (!Talking) {
        // Appended at the end wherever the caret stands; a full number takes no more.
        const QString number = PhoneEdit->text();
        if (number.size() < MaxNumberLength)
            PhoneEdit->setText(number + QChar(key));
        return;
    }
    // The active run owns the list, the handlers and the port: the key is lost.
    if (CommBusy)
        return;
    CommandList->Clear();
    if (key == '!')
        CommandList->AddCommand(HookFlashCommandText);
    else if (ModemIndex != 1)
        CommandList->AddCommand(TouchToneCommandText(key, SettingsBlock.DTMFDuration));
    else
        return; // Cirrus Logic has no touch tones
    RunWithHandlers(NoHandler, [this](TCommEvent e, std::int16_t l) { FailOnError(e, l); });
}

void TForm1::Form1OnTranslateShortCut(std::uint32_t keyCode) {
    switch (keyCode) {
    case 'C':
    case 'c':
        ClearButtonOnClick();
        return;
    case 'D':
    case 'd':
        DialButtonOnClick();
        return;
    case 'H':
    case 'h':
        HangupButtonOnClick();
        return;
    case 'T':
    case 't':
        if (TalkButton->isEnabled())
            TalkButtonOnClick();
        return;
    default:
        break;
    }
    // The number field takes its own characters and Backspace.
    const bool inNumberField = PhoneEdit->hasFocus();
    if (IsDialPadChar(keyCode)) {
        if (!inNumberField)
            DialPadKey(static_cast<char>(keyCode));
    } else if (keyCode == '/') {
        if (!inNumberField)
            DialPadKey('#');
    } else if (keyCode == kcVirtualKey + VK::BACKSPACE) {
        // Key-down and key-up both arrive: only every second one removes.
        if (!inNumberField) {
            BackspaceToggle = !BackspaceToggle;
            if (BackspaceToggle)
                BackSpaceButtonOnClick();
        }
    } else if (keyCode >= kcVirtualKey + VK::F1 && keyCode <= kcVirtualKey + VK::F1 + 8) {
        QuickDial(static_cast<std::int16_t>(keyCode - (kcVirtualKey + VK::F1) + 1));
    }
}

void TForm1::PhoneEditOnKeyPress(QChar& key) {
    if (key == '\\') {
        key = QChar();
        PhoneBookButtonOnClick();
        return;
    }
    static const QString accepted = "#*,/0123456789";
    if (!accepted.contains(key))
        key = QChar();
}

void TForm1::Form1OnKeyPress(QChar& key) {
    if (key == '\\')
        PhoneBookButtonOnClick();
}

void TForm1::ClearButtonOnClick() {
    PhoneEdit->clear();
}

void TForm1::BackSpaceButtonOnClick() {
    QString number = PhoneEdit->text();
    number.chop(1); // an empty number stays empty
    PhoneEdit->setText(number);
}

void TForm1::QuickDial(std::int16_t n) {
    // Without a phone book the number stays as it is.
    try {
        if (PhoneBookForm == nullptr || PhoneBookForm->StringGrid1 == nullptr)
            throw Exception("No phone book");
        PhoneEdit->setText(PhoneBookForm->StringGrid1->Cells(1, n));
    } catch (...) {
    }
}

void TForm1::PhoneBookButtonOnClick() {
    if (PhoneBookForm == nullptr)
        return;
    QWidget* book = PhoneBookForm->Window();
    book->show();
    book->raise();
    book->activateWindow();
}

void TForm1::LogButtonOnClick() {
    // The port belongs to an active run's worker.
    if (CommBusy)
        return;
    SendDirect(TestRingText);
}

void TForm1::SpeakerVolumeOnChange() {
    // Each move restarts the second; outside talk mode nothing is sent.
    VolumeTimer->stop();
    if (Talking)
        VolumeTimer->start();
}

void TForm1::VolumeTimerOnTimer() {
    VolumeTimer->stop();
    if (Talking)
        SendVolume();
}

void TForm1::MuteCheckBoxOnClick() {
    SendVolume();
}

void TForm1::SendVolume() {
    // Dropped while another run is active; the next command carries the positions.
    if (CommBusy)
        return;
    EnableVolumeBars(false);
    CommandList->Clear();
    AddVolumeCommand();
    RunWithHandlers([this](TCommEvent e, std::int16_t l) { VolumeDoneHandler(e, l); },
                    [this](TCommEvent e, std::int16_t l) { FailOnError(e, l); });
}

void TForm1::VolumeDoneHandler(TCommEvent, std::int16_t) {
    EnableVolumeBars(true);
}
