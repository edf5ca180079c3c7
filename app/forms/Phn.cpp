/*
 * Builds and runs the dialer's main window. The constructor creates every control in code and
 * routes each signal through a Guarded wrapper, then installs an event filter that sends show,
 * close and right-click events to the form's handlers. The first show loads the settings (forcing
 * the settings dialog when loading throws), restores modem type, volumes, position, check boxes
 * and view mode, then arms the ring wait. The close saves the window state only when the settings
 * were loaded or confirmed and the controls restored, then hangs up and closes the modem. Results
 * of command runs arrive as posted messages through messages_ and reach WMModemEvent only until
 * the close begins.
 */
#include "Phn.h"

#include "Components.h"
#include "Dialogs.h"
#include "DosBeep.h"
#include "Fonts.h"
#include "Globals.h"
#include "KeyCodes.h"
#include "Led.h"
#include "LogForm.h"
#include "Placement.h"
#include "ScrollBar.h"
#include "SettingsForm.h"
#include "TApplication.h"
#include "WindowFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

TForm1* Form1 = nullptr;

// Indexed by view mode, which is the tag of MenuItem0 to MenuItem2. The width 218 covers the left
// panels (width 216 at left 1) and leaves out Panel1, which starts at left 217.
const std::array<std::int16_t, ViewModeCount> ViewClientWidth = {417, 218, 218};
const std::array<std::int16_t, ViewModeCount> ViewClientHeight = {269, 269, 95};
// Starts at 0 to match MenuItem0, the item that is checked when the menu is built.
std::int32_t ViewMode = 0;
bool BackspaceToggle = false;

void PhnUnitInit() {}

namespace {

const QColor LightGrey(0xCC, 0xCC, 0xCC);

// Fills the widget's own background with the Window colour; without autoFillBackground a child
// widget does not paint that role.
void SetColours(QWidget* w, const QColor& text, const QColor& background) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Window, background);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Sets the Button role as well, so children that take the palette over, such as push buttons on a
// panel, get the same grey.
void SetBackground(QWidget* w, const QColor& background) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Button, background);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

QFrame* NewPanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    SetBackground(panel, LightGrey);
    return panel;
}

// The key loop passes an empty name and sets the real name afterwards. Turning autoDefault off
// keeps any button from becoming a default button.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int tag = 0) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    // The tag is read back with Tag(). On the dial pad it carries the key's value, and on the
    // other buttons it is 0.
    SetTag(button, tag);
    return button;
}

QLabel* NewImage(QWidget* parent, const char* name, const QString& picture) {
    auto* image = new QLabel(parent);
    image->setObjectName(name);
    // Renders the icon at 16×16. Scaled contents stretch the picture to whatever size the label is
    // later placed at.
    image->setPixmap(QIcon(picture).pixmap(16, 16));
    image->setScaledContents(true);
    return image;
}

QTimer* NewTimer(QObject* parent, const char* name) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    // Both timers built here tick every second. RingPaceTimer is built separately because it is
    // single shot.
    timer->setInterval(1000);
    return timer;
}

// The class library's default sizes of the kinds whose height the layout
// leaves open.
constexpr int SpeedButtonHeight = 35;
// These values supply the heights that PlaceControl is given for buttons, check boxes, bars and
// the LED.
constexpr int BitBtnHeight = 30;
constexpr int CheckBoxHeight = 20;
constexpr int ScrollBarHeight = 15;
constexpr int LedSize = 15;

} // namespace

// The order matters: the controls must exist before the filter can route Show to Form1OnShow, and
// Form1OnCreate creates Handlers, without which DeliverMessage drops every message.
TForm1::TForm1()
    : window_(std::make_unique<QWidget>()),
      messages_([this](const TPostedMessage& m) { DeliverMessage(m); }) {
    window_->setObjectName("Form1");
    messages_.setObjectName("Form1Messages");
    CreateControls();
    window_->installEventFilter(this);
    Form1OnCreate();
}

TForm1::~TForm1() {
    // Closing the message window first keeps a queued result from reaching DeliverMessage on a
    // form that is being destroyed. The global pointer is cleared only when it still points here.
    messages_.Close();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateControls() {
    QWidget* w = window_.get();
    w->setWindowTitle("Ombrelin/2 - V 3.23");
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint);
    // The window starts at the full-size client area. MenuItem1OnClick changes this fixed size
    // when the view mode changes.
    w->setFixedSize(ViewClientWidth[0], ViewClientHeight[0]);
    SetBackground(w, LightGrey);
    // An icon that the application already has is kept. The window itself always gets this one,
    // and it is replaced again at the end of the first show.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(":/pictures/icon.png"));
    w->setWindowIcon(QIcon(":/pictures/icon.png"));
    // The design position: outer frame at left 139, bottom 123 of the
    // screen, the primary one's part that windows may take: the desktop's
    // left edge may belong to another monitor, with nothing below 123.
    SetOuterPos(w, DesignPlace(139, 123, QSize(425, 295)));

    PopupMenu1 = new QMenu(w);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->setFont(ScreenFont("WarpSans Bold", 9));
    // Each view item's tag is its view mode. Because the items are named MenuItem<tag>,
    // FindComponent can find the item of any mode by its number.
    auto newItem = [this](const char* name, const QString& caption, int tag) {
        auto* item = new QAction(caption, PopupMenu1);
        item->setObjectName(name);
        SetTag(item, tag);
        PopupMenu1->addAction(item);
        return item;
    };
    MenuItem0 = newItem("MenuItem0", "Full Size", 0);
    MenuItem1 = newItem("MenuItem1", "No DialPad", 1);
    MenuItem2 = newItem("MenuItem2", "Volume Controls", 2);
    // Check marks, not radio dots: no action group. Qt toggles a checkable
    // item on every click; that is undone, so only the handler moves the mark
    // and a click on the checked item leaves it checked.
    for (QAction* item : {MenuItem0, MenuItem1, MenuItem2}) {
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, Guarded([this, item] {
                    item->setChecked(!item->isChecked());
                    // The item is passed as the sender. For example, clicking "No DialPad" in mode
                    // 0 reads tag 1, unchecks MenuItem0, checks MenuItem1 and resizes the window
                    // to 218×269.
                    MenuItem1OnClick(item);
                }));
    }
    MenuItem0->setChecked(true);
    SettingsItem = newItem("SettingsItem", "Settings", 0);
    FontSelectItem = newItem("FontSelectItem", "Select Font", 0);
    LogMenuItem = newItem("LogMenuItem", "Log", 0);
    connect(SettingsItem, &QAction::triggered, this, Guarded([this] { SettingsItemOnClick(); }));
    connect(FontSelectItem, &QAction::triggered, this,
            Guarded([this] { FontSelectItemOnClick(); }));
    connect(LogMenuItem, &QAction::triggered, this, Guarded([this] { LogMenuItemOnClick(); }));

    // The dial pad, right, full height.
    Panel1 = NewPanel(w, "Panel1");
    PlaceControl(Panel1, 217, 0, 200, 267);
    static const char* const keyCaptions[12] = {"1",     "2 abc", "3 def",  "4 ghi",
                                                "5 jkl", "6 mno", "7 prs",  "8 tvu",
                                                "9 wxy", "*",     "0 oper", "#"};
    // The tag of key i, in layout order: "*" gets 10, "0 oper" gets 0 and "#" gets 11, while
    // digits 1 to 9 get their own value.
    static const int keyTags[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11};
    // The bottom edge of each row; row 0 ("1 2 3") sits highest.
    static const int rowBottoms[4] = {232, 189, 142, 94};
    for (int i = 0; i < 12; ++i) {
        // Names follow the layout position plus one, not the tag, so "0 oper" is SpeedButton11.
        const QString name = QString("SpeedButton%1").arg(i + 1);
        auto* key = NewButton(Panel1, "", keyCaptions[i], keyTags[i]);
        key->setObjectName(name);
        const int row = i / 3;
        // The keys are 60 wide at a pitch of 64. For i=7 ("8 tvu"), the row is 2 and the column 1,
        // giving left 3+64=67 and bottom 142; the last row is shifted right by one, so i=10 gets
        // left 68.
        const int left = (row == 3 ? 4 : 3) + 64 * (i % 3);
        PlaceControl(key, left, rowBottoms[row], 60, SpeedButtonHeight);
        connect(key, &QPushButton::clicked, this, Guarded([this, key] { SpeedButtonClick(key); }));
        SpeedButtons[i] = key;
    }
    ClearButton = NewButton(Panel1, "ClearButton", "Clear");
    PlaceControl(ClearButton, 5, 43, 60, SpeedButtonHeight);
    BackSpaceButton = NewButton(Panel1, "BackSpaceButton", "<-");
    PlaceControl(BackSpaceButton, 133, 46, 60, SpeedButtonHeight);
    LogButton = NewButton(Panel1, "LogButton", "Test");
    PlaceControl(LogButton, 5, 3, 63, 25);
    // Placed and wired but hidden, so its click handler runs only if something shows the button.
    LogButton->hide();
    connect(ClearButton, &QPushButton::clicked, this, Guarded([this] { ClearButtonOnClick(); }));
    connect(BackSpaceButton, &QPushButton::clicked, this,
            Guarded([this] { BackSpaceButtonOnClick(); }));
    connect(LogButton, &QPushButton::clicked, this, Guarded([this] { LogButtonOnClick(); }));
    // The timers belong to this object, not to the window, so they are deleted with the form
    // object.
    TalkTimer = NewTimer(this, "TalkTimer");
    connect(TalkTimer, &QTimer::timeout, this, Guarded([this] { TalkTimerOnTimer(); }));

    // The call controls, upper left.
    Panel2 = NewPanel(w, "Panel2");
    PlaceControl(Panel2, 1, 93, 216, 174);
    RingCB = new QCheckBox("Ring On Incoming Call", Panel2);
    RingCB->setObjectName("RingCB");
    PlaceControl(RingCB, 25, 27, 180, CheckBoxHeight);
    // clicked, not toggled: a change made by the program is no click.
    connect(RingCB, &QCheckBox::clicked, this, Guarded([this] { RingCBOnClick(); }));
    AnswerCB = new QCheckBox("Auto Answer", Panel2);
    AnswerCB->setObjectName("AnswerCB");
    PlaceControl(AnswerCB, 25, 4, 188, CheckBoxHeight);
    TalkButton = NewButton(Panel2, "TalkButton", "Talk");
    TalkButton->setIcon(QIcon(":/pictures/talk.png"));
    PlaceControl(TalkButton, 5, 55, 90, BitBtnHeight);
    connect(TalkButton, &QPushButton::clicked, this, Guarded([this] { TalkButtonOnClick(); }));
    HangupButton = NewButton(Panel2, "HangupButton", "Hangup");
    HangupButton->setIcon(QIcon(":/pictures/hangup.png"));
    PlaceControl(HangupButton, 122, 55, 90, BitBtnHeight);
    connect(HangupButton, &QPushButton::clicked, this, Guarded([this] { HangupButtonOnClick(); }));
    Image1 = NewImage(Panel2, "Image1", ":/pictures/ring.png");
    PlaceControl(Image1, 6, 29, 16, 16);
    Image2 = NewImage(Panel2, "Image2", ":/pictures/answer.png");
    PlaceControl(Image2, 6, 6, 16, 16);
    TalkLed = new TLed(Panel2);
    TalkLed->setObjectName("TalkLed");
    PlaceControl(TalkLed, 101, 63, LedSize, LedSize);
    FontDialog = new QFontDialog(w);
    FontDialog->setObjectName("FontDialog");
    // This is the dialog's starting choice only; the font actually used comes from SettingsBlock
    // through ApplyFont.
    FontDialog->setCurrentFont(ScreenFont("System Proportional Non-ISO", 10));
    DialButton = NewButton(Panel2, "DialButton", "Dial");
    DialButton->setIcon(QIcon(":/pictures/dial.png"));
    PlaceControl(DialButton, 4, 94, 208, BitBtnHeight);
    connect(DialButton, &QPushButton::clicked, this, Guarded([this] { DialButtonOnClick(); }));
    CurrentPhoneLabel = new QLabel(Panel2);
    CurrentPhoneLabel->setObjectName("CurrentPhoneLabel");
    CurrentPhoneLabel->setAlignment(Qt::AlignCenter);
    SetColours(CurrentPhoneLabel, QColor(0xFF, 0xFF, 0x00), QColor(0x00, 0x00, 0x00));
    PlaceControl(CurrentPhoneLabel, 5, 153, 162, 18);
    ConversationTimeLabel = new QLabel("00:00", Panel2);
    ConversationTimeLabel->setObjectName("ConversationTimeLabel");
    SetColours(ConversationTimeLabel, QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0x00, 0x00));
    PlaceControl(ConversationTimeLabel, 172, 156, 37, 14);
    // The talk time label is hidden until a conversation shows it.
    ConversationTimeLabel->hide();
    PhoneEdit = new QLineEdit(Panel2);
    PhoneEdit->setObjectName("PhoneEdit");
    PlaceControl(PhoneEdit, 4, 129, 164, 22);
    PhoneBookButton = NewButton(Panel2, "PhoneBookButton", "");
    PhoneBookButton->setIcon(QIcon(":/pictures/phonebook.png"));
    PhoneBookButton->setIconSize(QSize(16, 15));
    PlaceControl(PhoneBookButton, 170, 128, 43, 24);
    connect(PhoneBookButton, &QPushButton::clicked, this,
            Guarded([this] { PhoneBookButtonOnClick(); }));

    // The volume controls, lower left.
    VolumePanel = NewPanel(w, "VolumePanel");
    PlaceControl(VolumePanel, 1, 0, 216, 93);
    Label2 = new QLabel("Speaker Volume", VolumePanel);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignCenter);
    PlaceControl(Label2, 4, 64, 210, 22);
    Label4 = new QLabel("Microphone Volume", VolumePanel);
    Label4->setObjectName("Label4");
    Label4->setAlignment(Qt::AlignCenter);
    PlaceControl(Label4, 4, 24, 210, 21);
    Image4 = NewImage(VolumePanel, "Image4", ":/pictures/speaker.png");
    Image4->setToolTip("Speaker volume");
    PlaceControl(Image4, 7, 70, 16, 16);
    Image3 = NewImage(VolumePanel, "Image3", ":/pictures/mic.png");
    Image3->setToolTip("Microphone volume");
    PlaceControl(Image3, 5, 27, 16, 16);
    SpeakerVolumeBar = new TScrollBar(VolumePanel);
    SpeakerVolumeBar->setObjectName("SpeakerVolumeBar");
    PlaceControl(SpeakerVolumeBar, 3, 49, 210, ScrollBarHeight);
    MicVolumeBar = new TScrollBar(VolumePanel);
    MicVolumeBar->setObjectName("MicVolumeBar");
    PlaceControl(MicVolumeBar, 3, 8, 210, ScrollBarHeight);
    // Both bars report to the same handler.
    connect(SpeakerVolumeBar, &TScrollBar::OnChange, this,
            Guarded([this] { SpeakerVolumeOnChange(); }));
    connect(MicVolumeBar, &TScrollBar::OnChange, this,
            Guarded([this] { SpeakerVolumeOnChange(); }));
    MuteCheckBox = new QCheckBox(VolumePanel);
    MuteCheckBox->setObjectName("MuteCheckBox");
    MuteCheckBox->setToolTip("Mute");
    PlaceControl(MuteCheckBox, 199, 27, 13, CheckBoxHeight);
    // Hidden, but still linked into the tab order below.
    MuteCheckBox->hide();
    connect(MuteCheckBox, &QCheckBox::clicked, this, Guarded([this] { MuteCheckBoxOnClick(); }));
    VolumeTimer = NewTimer(this, "VolumeTimer");
    connect(VolumeTimer, &QTimer::timeout, this, Guarded([this] { VolumeTimerOnTimer(); }));
    RingPaceTimer = new QTimer(this);
    RingPaceTimer->setObjectName("RingPaceTimer");
    // Single shot: each start delays one ring wait by a second.
    RingPaceTimer->setSingleShot(true);
    RingPaceTimer->setInterval(1000);
    connect(RingPaceTimer, &QTimer::timeout, this, Guarded([this] { RingPaceTimerOnTimer(); }));

    // The shortcut hook sees raw key codes before any control does. The two key-press hooks may
    // change the character they are passed by reference.
    SetOnTranslateShortCut(w, [this](std::uint32_t code) { Form1OnTranslateShortCut(code); });
    SetOnKeyPress(PhoneEdit, [this](QChar& key) { PhoneEditOnKeyPress(key); });
    SetOnKeyPress(w, [this](QChar& key) { Form1OnKeyPress(key); });

    // Tab order: Panel1 first, then Panel2; inside each as the layout lists.
    QList<QWidget*> order(SpeedButtons.begin(), SpeedButtons.end());
    order << ClearButton << BackSpaceButton << LogButton << RingCB << AnswerCB << TalkButton
          << HangupButton << DialButton << PhoneEdit << PhoneBookButton << SpeakerVolumeBar
          << MicVolumeBar << MuteCheckBox;
    // Links each widget to the next, so the tab order follows the list from the first dial key to
    // MuteCheckBox.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::Form1OnCreate() {
    // DeliverMessage ignores every message until this table exists, and the close resets it as its
    // last step.
    Handlers = std::make_unique<TModemResponseHandlers>();
    Shown = false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The filter always returns false, so Qt still handles every event: a Close is never vetoed
    // here, and the window closes after Form1OnClose returns.
    return GuardedFilter([&] {
        if (watched != window_.get())
            return false;
        switch (event->type()) {
        case QEvent::Show:
            Form1OnShow();
            break;
        case QEvent::Close:
            Form1OnClose();
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            Form1OnMouseUp(mouse->button(), mouse->position().toPoint());
            break;
        }
        default:
            break;
        }
        return false;
    });
}

void TForm1::Form1OnShow() {
    // Show arrives again after a restore from minimised and at each view-mode change; only the
    // first one restores settings.
    if (Shown)
        return;
    Shown = true; // first: the view mode below hides and shows the window again
    if (TApplication* app = Application())
        app->SetOnException([](const Exception& e) {
            // Through the form variable: the handler outlives the window.
            if (Form1 != nullptr)
                Form1->ExceptionToMessageBox(e);
            else
                TApplication::DefaultReport(e);
        });
    // The log entry is usable only when tracing is on.
    LogMenuItem->setEnabled(TraceEnabled);
    try {
        LoadSettings();
        // This is set only when LoadSettings returned normally; if ApplySettings then throws, the
        // settings still count as loaded for the close.
        settingsLoaded_ = true;
        ApplySettings();
    } catch (...) {
        // Missing or unusable settings: they must be confirmed before going on.
        if (SettingsForm != nullptr) {
            SettingsForm->ForceSetup = true;
            SettingsForm->ShowModal();
        }
    }
    // The program is being ended: the close follows once this returns, and
    // nothing is left worth setting up (no ring wait to arm).
    if (closing_ || (Application() != nullptr && Application()->Terminated()))
        return;
    ApplyModemType();
    // The stored volumes are applied only when neither equals -500; otherwise the positions
    // ApplyModemType just set remain.
    if (SettingsBlock.SVolume != -500 && SettingsBlock.MVolume != -500) {
        SpeakerVolumeBar->SetPosition(SettingsBlock.SVolume);
        MicVolumeBar->SetPosition(SettingsBlock.MVolume);
    }
    // Any screen the program sees may hold the stored corner, not the
    // primary one alone.
    if (OnAScreen(QPoint(SettingsBlock.WLeft, SettingsBlock.WTop)) && SettingsBlock.WTop > 0 &&
        SettingsBlock.WLeft > 0)
        SetOuterPos(window_.get(), QPoint(SettingsBlock.WLeft, SettingsBlock.WTop));
    RingCB->setChecked(SettingsBlock.SRing);
    AnswerCB->setChecked(SettingsBlock.SAnswer);
    // A stored mode with no matching item (for example 7) finds nothing, and the view stays full
    // size. With mode 2, MenuItem2 is found, and the window becomes 218×95 before
    // controlsRestored_ is set.
    if (QObject* item =
            FindComponent(window_.get(), QString("MenuItem%1").arg(SettingsBlock.WViewMode)))
        MenuItem1OnClick(item);
    controlsRestored_ = true;
    ClearCurrentPhone();
    ApplyFont();
    window_->setWindowIcon(QApplication::windowIcon());
    // DSR is absent from the modem input, so the code sounds a one-second-pitch, half-second beep
    // before arming the ring wait anyway.
    if (!GlobalModem->ModemInput(DSRMask))
        DosBeep(1000, 500); // the modem is off or not connected
    // Arms the wait for an incoming ring. This runs last, after every control has been restored.
    SWITCHRING(true);
}

void TForm1::Form1OnClose() {
    // A second Close event, for example from an end requested during the first one, does nothing.
    if (closing_)
        return;
    // From here on no result message reaches the handler table.
    closing_ = true;
    messages_.Close();
    // Stops a pending paced ring wait, so none is armed while the program is being ended.
    RingPaceTimer->stop();
    try {
        // Only values read from the profile or set by the user are saved.
        // Settings nobody confirmed (the forced dialog ended without OK, or
        // its OK failed) stay unsaved, so the next start asks again. Before
        // the first show restored the controls (the program was ended while
        // the forced dialog or one of its boxes was up) the controls hold
        // design values, and whatever was confirmed there is saved already.
        const bool confirmed =
            settingsLoaded_ || (SettingsForm != nullptr && SettingsForm->Confirmed);
        if (confirmed && controlsRestored_) {
            // Where the platform does not place windows, the place loaded at
            // the start is kept.
            if (PlacesWindows()) {
                // The coordinates are narrowed to 16 bits to fit the settings block.
                SettingsBlock.WTop = static_cast<std::int16_t>(OuterPos(window_.get()).y());
                SettingsBlock.WLeft = static_cast<std::int16_t>(OuterPos(window_.get()).x());
            }
            SettingsBlock.WViewMode = static_cast<std::uint8_t>(ViewMode);
            SettingsBlock.SVolume = static_cast<std::int16_t>(SpeakerVolumeBar->Position());
            SettingsBlock.MVolume = static_cast<std::int16_t>(MicVolumeBar->Position());
            SettingsBlock.SRing = RingCB->isChecked();
            SettingsBlock.SAnswer = AnswerCB->isChecked();
            SaveSettings();
        }
    } catch (const Exception& e) {
        // Records the failure with the profile's file name, or an empty name when there is no
        // profile.
        NoteShutdownFailure(SettingsIni ? SettingsIni->FileName() : std::string(), e.Message());
    } catch (...) {
    }
    try {
        // Hang up without re-arming the ring wait.
        disconnect(RingCB, &QCheckBox::clicked, this, nullptr);
        RingCB->setChecked(false);
        HangUp(true);
    } catch (...) {
    }
    // Each shutdown step has its own try block, so a failing save or hang-up still lets the modem
    // close and the table be freed.
    try {
        CloseModem();
    } catch (...) {
    }
    Handlers.reset();
}

void TForm1::Form1OnMouseUp(Qt::MouseButton button, const QPoint& clientPos) {
    // Only right clicks that reach the window itself open the menu; the client position is mapped
    // to screen coordinates for popup.
    if (button == Qt::RightButton)
        PopupMenu1->popup(window_->mapToGlobal(clientPos));
}

void TForm1::MenuItem1OnClick(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    // The same check-mark handling serves all three items, so the sender must be one of the view
    // actions.
    if (item == nullptr)
        throw Exception("Invalid class typecast");
    const int newMode = Tag(item);
    // When the chosen mode equals the current one, nothing changes; the click handler has already
    // restored that item's check mark.
    if (newMode == ViewMode)
        return;
    if (auto* old = qobject_cast<QAction*>(
            FindComponent(window_.get(), QString("MenuItem%1").arg(ViewMode))))
        old->setChecked(false);
    ViewMode = newMode;
    item->setChecked(true);
    // The outer corner is taken before hiding and restored after resizing, so the window keeps its
    // place while its size changes.
    const auto top = static_cast<std::int16_t>(OuterPos(window_.get()).y());
    const auto left = static_cast<std::int16_t>(OuterPos(window_.get()).x());
    window_->hide();
    // at() throws std::out_of_range for a tag outside 0 to 2.
    window_->setFixedHeight(ViewClientHeight.at(ViewMode));
    window_->setFixedWidth(ViewClientWidth.at(ViewMode));
    SetOuterPos(window_.get(), QPoint(left, top));
    window_->show();
}

void TForm1::FontSelectItemOnClick() {
    if (FontDialog->exec() != QDialog::Accepted)
        return;
    const QFont font = FontDialog->selectedFont();
    // The family name is cut to 255 characters. pointSize() is -1 for a font that was set in
    // pixels.
    SettingsBlock.WFontName = font.family().toStdString().substr(0, 255);
    SettingsBlock.WFontSize = static_cast<std::int16_t>(font.pointSize());
    ApplyFont();
}

void TForm1::ApplyFont() {
    try {
        // ScreenFont or setFont may throw.
        QApplication::setFont(ScreenFont(SettingsBlock.WFontName, SettingsBlock.WFontSize));
    } catch (...) {
        // The font stays as it was.
    }
}

void TForm1::SettingsItemOnClick() {
    // The bar ranges are reapplied only when the dialog changed the modem type, because
    // ApplyModemType also resets both bar positions.
    const std::int32_t oldIndex = ModemIndex;
    if (SettingsForm != nullptr)
        SettingsForm->ShowModal();
    if (ModemIndex != oldIndex)
        ApplyModemType();
}

void TForm1::LogMenuItemOnClick() {
    if (LogForm != nullptr)
        LogForm->Window()->show();
}

void TForm1::ExceptionToMessageBox(const Exception& e) {
    // An EAbort is dropped silently; any other exception's message is cut to 255 characters before
    // it is shown.
    if (std::string(e.ClassName()) == "EAbort")
        return;
    WarningBox(e.Message().substr(0, 255), window_.get());
}

void TForm1::ApplyModemType() {
    VolumeTimer->stop(); // drops a volume command not yet sent
    // Type 1 hides the panel and returns at the default case with its bars untouched.
    VolumePanel->setVisible(ModemIndex != 1);
    struct TRange {
        std::int32_t min, max, position;
    };
    TRange speaker{}, mic{};
    switch (ModemIndex) {
    // Speaker range -15 to 0 starting at -5, and microphone range 0 to 3 starting at 1.
    case 0: // Rockwell: the speaker level is sent as the absolute value
        speaker = {-15, 0, -5};
        mic = {0, 3, 1};
        break;
    case 2: // US Robotics
        speaker = {0, 255, 128};
        mic = {0, 255, 128};
        break;
    // Any index other than 0 or 2 leaves the ranges as they were; only index 1 also hides the
    // panel.
    default: // Cirrus Logic has no volume command
        return;
    }
    // Min before Max is accepted from every range these bars can hold.
    SpeakerVolumeBar->SetMin(speaker.min);
    SpeakerVolumeBar->SetMax(speaker.max);
    SpeakerVolumeBar->SetPosition(speaker.position);
    MicVolumeBar->SetMin(mic.min);
    MicVolumeBar->SetMax(mic.max);
    MicVolumeBar->SetPosition(mic.position);
}

void TForm1::EnableVolumeBars(bool enable) {
    SpeakerVolumeBar->setEnabled(enable);
    MicVolumeBar->setEnabled(enable);
}

void TForm1::DeliverMessage(const TPostedMessage& message) {
    // Messages posted before Handlers exists or after the close began are dropped. Only
    // WM_MODEMEVENT is handled: mp1 carries the event, and mp2 is passed on as its index.
    if (closing_ || !Handlers)
        return;
    if (message.msg == WM_MODEMEVENT)
        WMModemEvent(static_cast<TCommEvent>(message.mp1), message.mp2);
}
