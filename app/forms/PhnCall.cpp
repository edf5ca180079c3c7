// Call control of the main window: running command lists with their result
// handlers, direct writes, talk mode, hang-up and the ring switch.

#include "Phn.h"

#include "AtCommands.h"
#include "CallLog.h"
#include "CommThrd.h"
#include "DateTime.h"
#include "DosBeep.h"
#include "DosCalls.h"
#include "Globals.h"
#include "Led.h"
#include "LogForm.h"
#include "ScrollBar.h"
#include "TApplication.h"

#include <QAction>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace {

// The longest a hang-up waits for the answer of a hook flash it stopped: a
// modem's longest flash (S29 at its maximum, 255 x 10 ms) and a margin for
// the answer to come in on a loaded machine. Counted from the hang-up, so a
// flash that began earlier is waited for less than this.
constexpr int FlashWaitMs = 2550 + 450;
// How often the port is looked at meanwhile.
constexpr int FlashPollMs = 10;

const std::string FlashNotTakenText = "The modem did not take the hang-up: it is still busy "
                                      "with the hook flash.";

// The hook flash as its run sends it: the list adds a CR of its own.
bool IsHookFlash(const std::string& command) {
    return command == HookFlashCommandText + "\r";
}

} // namespace

std::string TForm1::ResetCommand() const {
    return ResetCommandText(ModemIndex, InitStrings);
}

void TForm1::AddVoiceModeCommand() {
    AddVoiceModeCommandTo(*CommandList, ModemIndex);
}

void TForm1::AddVolumeCommand() {
    AddVolumeCommandTo(*CommandList, ModemIndex, SpeakerVolumeBar->Position(),
                       MicVolumeBar->Position(), MuteCheckBox->isChecked());
}

void TForm1::WMModemEvent(TCommEvent event, MPARAM index) {
    const auto line = static_cast<std::int16_t>(index + 1);
    AddLogLine(CommEventMessage(event, ComPortName, line));
    // A newer run owns the port now; its own stopper writes these bytes.
    if (event == ceUserBreak && ModemIndex == 1 && !CommBusy)
        SendDirect(DleEtxCr);
    Handlers->Fire(event, line);
}

void TForm1::RunWithHandlers(const TCommEventHandler& onSuccess,
                             const TCommEventHandler& onFailure) {
    Handlers->ClearAll();
    Handlers->Assign(EventBit(ceOK) | EventBit(ceVCON), onSuccess, onFailure);
    RunCommands(*CommandList, MessageWindow(), static_cast<std::int16_t>(WM_MODEMEVENT));
}

bool TForm1::SendDirect(const std::string& s) {
    try {
        if (!GlobalModem->IsOpen())
            return false;
        GlobalModem->SendString(s);
        return true;
    } catch (...) {
        return false;
    }
}

void TForm1::FailOnError(TCommEvent event, std::int16_t) {
    if (event == ceERROR)
        throw Exception("ERROR");
}

void TForm1::TalkOnHandler(TCommEvent, std::int16_t) {
    SetTalkMode(true);
}

void TForm1::SetTalkMode(bool on) {
    MuteCheckBox->setChecked(false);
    MuteCheckBox->setVisible(on);
    if (on)
        StartTalk();
    else
        StopTalk();
    if (on)
        HangupButton->setFocus();
    Talking = on;
}

void TForm1::StartTalk() {
    TalkStart = Now();
    ConversationTimeLabel->setText("00:00");
    ConversationTimeLabel->show();
    TalkLed->SetLedCondition(true);
    if (CallState == 1)
        CallState = 2;
    EnableVolumeBars(true);
    TalkTimer->start();
}

void TForm1::StopTalk() {
    EnableVolumeBars(true);
    if (CallState == 2)
        WriteCallLog(TalkStart, Now(), DialledNumber);
    DialledNumber.clear();
    CallState = 0;
    ConversationTimeLabel->hide();
    TalkLed->SetLedCondition(false);
    TalkTimer->stop();
}

void TForm1::TalkTimerOnTimer() {
    ConversationTimeLabel->setText(
        QString::fromStdString(FormatDateTime("nn:ss", Now() - TalkStart)));
}

void TForm1::ClearCurrentPhone() {
    CurrentPhoneLabel->clear();
}

void TForm1::DialButtonOnClick() {
    const std::string number = FilterPhoneNumber(PhoneEdit->text().toStdString());
    PhoneEdit->setText(QString::fromStdString(number));
    if (number.empty())
        return;
    if (!HangUp(false))
        return;
    StopComm();
    CurrentPhoneLabel->setText(QString::fromStdString(number));
    CommandList->Clear();
    CommandList->AddCommand(ResetCommand());
    CommandList->AddCommand(DialCommandText(DialToneCmd, DialCmd, number));
    AddVoiceModeCommand();
    AddVolumeCommand();
    DialledNumber = number;
    CallState = 1;
    RunWithHandlers([this](TCommEvent e, std::int16_t l) { TalkOnHandler(e, l); },
                    [this](TCommEvent e, std::int16_t l) { FailOnError(e, l); });
    TalkButton->setEnabled(false);
    SettingsItem->setEnabled(false);
    HangupButton->setFocus();
}

void TForm1::GoOffHook() {
    RingPaceTimer->stop();
    Handlers->ClearAll();
    StopComm();
    CommandList->Clear();
    CommandList->AddCommand(ResetCommand());
    AddVoiceModeCommand();
    AddVolumeCommand();
    RunWithHandlers([this](TCommEvent e, std::int16_t l) { TalkOnHandler(e, l); },
                    [this](TCommEvent e, std::int16_t l) { FailOnError(e, l); });
    TalkButton->setEnabled(false);
    RingCB->setEnabled(false);
    SettingsItem->setEnabled(false);
}

bool TForm1::HangUp(bool reArm) {
    bool result = false;
    SetTalkMode(false);
    VolumeTimer->stop();
    Handlers->ClearAll();
    StopComm();
    GlobalModem->Open();
    // A modem abandons a command (a dial) at the first byte it receives, so
    // the reset goes at once; only a hook flash lets bytes go until it has
    // answered, and a reset written during it would be lost.
    TStoppedCommand stopped;
    if (TakeStoppedCommand(stopped) && IsHookFlash(stopped.command)) {
        flashPending_ = true;
        flashTail_ = stopped.tail;
        flashUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(FlashWaitMs);
    }
    const bool closingBefore = closing_;
    const bool modemBusy = flashPending_ && !AwaitFlashAnswer();
    // The wait lets a window manager's close request through: that close hung
    // up itself, closed the port and freed the handler table.
    if (closing_ && !closingBefore)
        return false;
    if (ModemIndex == 1)
        SendDirect(DleEtxCr);
    // Still flashing, the modem lets the reset go: the call's controls stay.
    if (SendDirect(ResetCommand() + "\r") && !modemBusy) {
        ClearCurrentPhone();
        TalkButton->setEnabled(true);
        SettingsItem->setEnabled(true);
        result = true;
    } else {
        reArm = true;
        RingCB->setChecked(false);
        GlobalModem->Close();
    }
    SWITCHRING(reArm);
    if (modemBusy) {
        AddLogLine(FlashNotTakenText);
        throw Exception(FlashNotTakenText);
    }
    return result;
}

bool TForm1::AwaitFlashAnswer() {
    bool answered = false;
    bool over = false;
    const auto done = [this, &answered, &over] {
        if (over)
            return true;
        if (!flashPending_) {
            answered = true; // a nested hang-up (the exit hook's close) saw it through
        } else {
            try {
                answered = ReadStoppedAnswer(*GlobalModem, flashTail_);
            } catch (const Exception&) {
                answered = true; // a port that fails to read: nothing left to wait for
            }
        }
        over = answered || std::chrono::steady_clock::now() >= flashUntil_;
        return over;
    };
    // The window repaints meanwhile but takes no input, which waits for the
    // end of the hang-up. Not once the program is ending: the window goes
    // away in any case, and with the display gone no event may be processed.
    const bool ending = closing_ || (Application() != nullptr && Application()->Terminated());
    if (!done() && !ending) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(FlashPollMs);
        connect(&poll, &QTimer::timeout, &loop, Guarded([&loop, &done] {
            if (done())
                loop.quit();
        }));
        poll.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // A signal ends every loop, this one too: the rest of the wait goes on
    // without events, so that the reset still reaches the modem.
    while (!done())
        DosSleep(FlashPollMs);
    flashPending_ = false;
    flashTail_.clear();
    return answered;
}

void TForm1::HangupButtonOnClick() {
    if (HangUp(true))
        DialButton->setFocus();
}

void TForm1::TalkButtonOnClick() {
    if (!HangUp(false))
        return;
    GoOffHook();
    HangupButton->setFocus();
}

void TForm1::SWITCHRING(bool enable) {
    // Whatever the caller decides now supersedes a paced re-arm.
    RingPaceTimer->stop();
    RingCB->setEnabled(enable);
    if (!RingCB->isEnabled())
        return;
    if (RingCB->isChecked()) {
        // Only with no run active may the list, the handlers and the port change.
        if (CommBusy)
            return;
        SetTalkMode(false);
        CommandList->Clear();
        CommandList->AddCommandTimeout("", 0);
        const TCommEventHandler ring = [this](TCommEvent e, std::int16_t l) { RingHandler(e, l); };
        RunWithHandlers(ring, ring);
    } else {
        Handlers->ClearAll();
        StopComm();
        GlobalModem->Close();
    }
}

void TForm1::RingCBOnClick() {
    SWITCHRING(true);
}

void RingMelody() {
    for (std::uint16_t i = 1; i <= 11; ++i)
        DosBeep(i % 2 == 1 ? 700 : 850, 50);
}

void TForm1::RingHandler(TCommEvent event, std::int16_t) {
    try {
        if (event == ceRING) {
            RingMelody();
            if (window_->isMinimized())
                window_->showNormal();
            window_->raise();
            window_->activateWindow();
            if (!AnswerCB->isChecked())
                Abort();
            GoOffHook();
        } else if (event == ceUserBreak) {
            return;
        } else {
            Abort();
        }
    } catch (...) {
        // A modem without DSR ends every wait at once: pace the re-arming so
        // that it neither spins a core nor floods the log window.
        if (event == ceNoDSR)
            RingPaceTimer->start();
        else
            SWITCHRING(true);
    }
}

void TForm1::RingPaceTimerOnTimer() {
    if (closing_)
        return;
    SWITCHRING(true);
}
