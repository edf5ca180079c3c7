// Call control of the main window: running command lists with their result
// handlers, direct writes, talk mode, hang-up and the ring switch.

#include "Phn.h"

#include "AtCommands.h"
#include "Globals.h"
#include "Led.h"
#include "ScrollBar.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

void TForm1::WMModemEvent(TCommEvent event, MPARAM index) {
    const auto line = static_cast<std::int16_t>(index + 1);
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

bool TForm1::HangUp(bool reArm) {
    bool result = false;
    SetTalkMode(false);
    VolumeTimer->stop();
    Handlers->ClearAll();
    StopComm();
    GlobalModem->Open();
    if (ModemIndex == 1)
        SendDirect(DleEtxCr);
    if (SendDirect(ResetCommandText(ModemIndex, InitStrings) + "\r")) {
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
    return result;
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
    DialledNumber.clear();
    CallState = 0;
    ConversationTimeLabel->hide();
    TalkLed->SetLedCondition(false);
    TalkTimer->stop();
}

void TForm1::ClearCurrentPhone() {
    CurrentPhoneLabel->clear();
}

void TForm1::SWITCHRING(bool enable) {
    RingCB->setEnabled(enable);
    if (!RingCB->isEnabled())
        return;
    if (RingCB->isChecked()) {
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

void TForm1::RingHandler(TCommEvent, std::int16_t) {}

void TForm1::DialButtonOnClick() {}
void TForm1::TalkButtonOnClick() {}
void TForm1::HangupButtonOnClick() {}
void TForm1::TalkTimerOnTimer() {}
void TForm1::RingCBOnClick() {}
void TForm1::SpeedButtonClick(QObject*) {}
void TForm1::ClearButtonOnClick() {}
void TForm1::BackSpaceButtonOnClick() {}
void TForm1::LogButtonOnClick() {}
void TForm1::PhoneBookButtonOnClick() {}
void TForm1::SpeakerVolumeOnChange() {}
void TForm1::MuteCheckBoxOnClick() {}
void TForm1::VolumeTimerOnTimer() {}
