#pragma once

#include "CommEx.h"
#include "DateTime.h"
#include "Exception.h"
#include "MessageWindow.h"
#include "WinMessages.h"

#include <QObject>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QFontDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class TLed;
class TScrollBar;

// The view modes: full size, without the dial pad, volume controls only.
constexpr int ViewModeCount = 3;
extern const std::array<std::int16_t, ViewModeCount> ViewClientWidth;
extern const std::array<std::int16_t, ViewModeCount> ViewClientHeight;
// The current view mode; saved as WViewMode when the window closes.
extern std::int32_t ViewMode;
// The toggle of the Backspace shortcut.
extern bool BackspaceToggle;

// The main window of the dialer. The window and its controls are owned
// through window_; the controls are reached by their member pointers or by
// their names. Closing it ends the program.
class TForm1 : public QObject {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;
    QWidget* Window() const { return window_.get(); }
    // Where the command runs post their results.
    HWND MessageWindow() { return &messages_; }

    // Life cycle.
    void Form1OnCreate();
    void Form1OnShow();
    void Form1OnClose();
    void Form1OnMouseUp(Qt::MouseButton button, const QPoint& clientPos);

    // The popup menu.
    void MenuItem1OnClick(QObject* sender);
    void FontSelectItemOnClick();
    void SettingsItemOnClick();
    void LogMenuItemOnClick();

    void ExceptionToMessageBox(const Exception& e);
    void ApplyFont();

    // Volume panel and bar ranges of the modem type.
    void ApplyModemType();
    void EnableVolumeBars(bool enable);

    // The command texts of the current modem type, settings and volume controls.
    std::string ResetCommand() const;
    void AddVoiceModeCommand();
    void AddVolumeCommand();

    // Call control.
    void WMModemEvent(TCommEvent event, MPARAM index);
    void RunWithHandlers(const TCommEventHandler& onSuccess, const TCommEventHandler& onFailure);
    bool SendDirect(const std::string& s);
    void FailOnError(TCommEvent event, std::int16_t line);
    void TalkOnHandler(TCommEvent event, std::int16_t line);
    void GoOffHook();
    bool HangUp(bool reArm);
    // Waits for the answer of the hook flash a hang-up stopped, until
    // flashUntil_; true when it came (the modem takes bytes again).
    bool AwaitFlashAnswer();
    void SetTalkMode(bool on);
    void ClearCurrentPhone();
    void SWITCHRING(bool enable);
    void RingHandler(TCommEvent event, std::int16_t line);

    // Event handlers of the controls.
    void DialButtonOnClick();
    void TalkButtonOnClick();
    void HangupButtonOnClick();
    void TalkTimerOnTimer();
    void RingCBOnClick();
    void SpeedButtonClick(QObject* sender);
    void ClearButtonOnClick();
    void BackSpaceButtonOnClick();
    void LogButtonOnClick();
    void PhoneBookButtonOnClick();
    void SpeakerVolumeOnChange();
    void MuteCheckBoxOnClick();
    void VolumeTimerOnTimer();
    void RingPaceTimerOnTimer();

    // The keyboard: shortcuts before any control sees the key, the number
    // field's filter, and the window's own characters.
    void Form1OnTranslateShortCut(std::uint32_t keyCode);
    void PhoneEditOnKeyPress(QChar& key);
    void Form1OnKeyPress(QChar& key);

    // Dial pad, quick dial and volume.
    void DialPadKey(char key);
    void QuickDial(std::int16_t n);
    void SendVolume();
    void VolumeDoneHandler(TCommEvent event, std::int16_t line);

    // The controls, in declaration order.
    QMenu* PopupMenu1 = nullptr;
    QAction* MenuItem0 = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* MenuItem2 = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QCheckBox* RingCB = nullptr;
    QCheckBox* AnswerCB = nullptr;
    std::array<QPushButton*, 12> SpeedButtons{}; // SpeedButton1 to SpeedButton12
    QFrame* VolumePanel = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QTimer* VolumeTimer = nullptr;
    QAction* LogMenuItem = nullptr;
    QPushButton* DialButton = nullptr;
    QLabel* CurrentPhoneLabel = nullptr;
    QLabel* ConversationTimeLabel = nullptr;
    QLineEdit* PhoneEdit = nullptr;
    QPushButton* PhoneBookButton = nullptr;
    QCheckBox* MuteCheckBox = nullptr;
    QFontDialog* FontDialog = nullptr;
    QAction* FontSelectItem = nullptr;
    TScrollBar* SpeakerVolumeBar = nullptr;
    TScrollBar* MicVolumeBar = nullptr;
    TLed* TalkLed = nullptr;
    QTimer* TalkTimer = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QPushButton* TalkButton = nullptr;
    QPushButton* HangupButton = nullptr;
    QPushButton* LogButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* BackSpaceButton = nullptr;
    QAction* SettingsItem = nullptr;
    // Holds back the next ring wait while the modem shows no DSR (single shot).
    QTimer* RingPaceTimer = nullptr;

    // Private state of the window (open for the tests).
    bool Shown = false;
    TDateTime TalkStart = 0;
    std::string DialledNumber;
    std::int32_t CallState = 0;
    bool Talking = false;
    std::unique_ptr<TModemResponseHandlers> Handlers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void StartTalk();
    void StopTalk();
    void DeliverMessage(const TPostedMessage& message);

    std::unique_ptr<QWidget> window_;
    TQtMessageWindow messages_;
    bool closing_ = false;
    // The settings in the block were loaded from the profile; until they are
    // (or the settings dialog's OK has applied and saved some), the close
    // does not save them.
    bool settingsLoaded_ = false;
    // The first show has put the stored window state into the controls. The
    // close takes the window state from the controls, so before this it has
    // nothing of the user's to save: the controls hold their design values.
    bool controlsRestored_ = false;
    // A hook flash the modem may still carry out, what came of its answer
    // and how long a hang-up waits for it. Kept here rather than in the
    // wait: the close that a lost display runs from inside the wait waits
    // for the same flash, within the same time.
    bool flashPending_ = false;
    std::string flashTail_;
    std::chrono::steady_clock::time_point flashUntil_{};
};

extern TForm1* Form1;

// Eleven 50 ms tones, 700 and 850 Hz alternating; returns when the last has ended.
void RingMelody();

// Registers the window's classes; nothing to do with Qt, kept for the start-up order.
void PhnUnitInit();
