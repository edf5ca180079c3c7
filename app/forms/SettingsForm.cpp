/*
 * The modem settings dialog, built by hand on a Qt dialog window, plus a strict decimal parser for
 * its COM port field. The form filters two kinds of events: the window's Show, which refills the
 * controls from SettingsBlock, and key presses in the COM field, which pass through
 * Edit1OnKeyPress. OK copies the controls into SettingsBlock, then applies and saves it. If either
 * step throws, the previous block is restored and applied again. While ForceSetup is set, Cancel
 * is hidden and CloseQuery refuses the close.
 */
#include "SettingsForm.h"

#include "Exception.h"
#include "Globals.h"
#include "Placement.h"
#include "RadioGroup.h"
#include "ShortString.h"
#include "TApplication.h"

#include <QCheckBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <climits>

// The destructor clears this only while it still points at that same form.
TSettingsForm* SettingsForm = nullptr;

// Digits are summed in a long long and checked against the int range at the end. For example,
// "-2147483648" reaches 2147483648, is negated and returns INT_MIN.
int StrToInt(const std::string& text) {
    const auto fail = [&text]() -> int {
        throw EConvertError("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // An empty text, blanks alone or a sign alone fails here.
    if (i == text.size())
        return fail();
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return fail();
        value = value * 10 + (text[i] - '0');
        // The bound is one past INT_MAX so INT_MIN's magnitude can still be read. It also stops
        // the sum growing before a long digit run could overflow. "2147483648" passes this check
        // but fails after the sign step.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return fail();
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return fail();
    return static_cast<int>(value);
}

TSettingsForm::TSettingsForm() : window_(std::make_unique<TDialogWindow>()) {
    TDialogWindow* w = window_.get();
    w->setObjectName("SettingsForm");
    w->setWindowTitle("Modem Settings");
    w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w->setFixedSize(153, 269);
    w->setWindowIcon(QIcon(":/pictures/icon.png"));
    w->setModal(true);

    Label1 = new QLabel("COM port", w);
    Label1->setObjectName("Label1");
    PlaceControl(Label1, 6, 244, 81, 17);
    COMEdit = new QLineEdit("2", w);
    COMEdit->setObjectName("COMEdit");
    PlaceControl(COMEdit, 90, 240, 25, 22);
    // This filter routes the field's key presses to eventFilter.
    COMEdit->installEventFilter(this);
    ModemTypeCB = new TRadioGroup("Modem Type", w);
    ModemTypeCB->setObjectName("ModemTypeCB");
    ModemTypeCB->SetItems({"Rockwell", "Cirrus Logic", "US Robotics"});
    ModemTypeCB->SetItemIndex(0);
    PlaceControl(ModemTypeCB, 6, 130, 140, 107);
    ToneDialingCB = new QCheckBox("Tone Dialing", w);
    ToneDialingCB->setObjectName("ToneDialingCB");
    ToneDialingCB->setChecked(true);
    PlaceControl(ToneDialingCB, 6, 105, 136, 20);
    WaitCB = new QCheckBox("Wait for Dial Tone", w);
    WaitCB->setObjectName("WaitCB");
    WaitCB->setChecked(true);
    PlaceControl(WaitCB, 6, 82, 140, 20);
    BitBtn1 = new QPushButton(w->style()->standardIcon(QStyle::SP_DialogOkButton), "&Ok", w);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    PlaceControl(BitBtn1, 27, 37, 100, 30);
    CancelBtn =
        new QPushButton(w->style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", w);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setAutoDefault(false);
    PlaceControl(CancelBtn, 27, 4, 100, 30);
    QWidget::setTabOrder(COMEdit, ToneDialingCB);
    QWidget::setTabOrder(ToneDialingCB, WaitCB);
    QWidget::setTabOrder(WaitCB, BitBtn1);
    QWidget::setTabOrder(BitBtn1, CancelBtn);
    QWidget::setTabOrder(CancelBtn, ModemTypeCB);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // After an exception (the fallback itself failed) the dialog stays open.
        if (GuardedCall([this] { BitBtn1OnClick(); }))
            window_->accept();
    });
    connect(CancelBtn, &QPushButton::clicked, w, &QDialog::reject);
    // SettingsFormOnClose can veto a close by setting the action to caNone.
    w->CloseQuery = [this](TCloseAction& action) { SettingsFormOnClose(action); };
    w->installEventFilter(this);
}

TSettingsForm::~TSettingsForm() {
    if (SettingsForm == this)
        SettingsForm = nullptr;
}

int TSettingsForm::ShowModal() {
    return window_->exec();
}

bool TSettingsForm::eventFilter(QObject* watched, QEvent* event) {
    return GuardedFilter([&] {
        // The controls are refilled on every show, so edits left by an earlier Cancel are gone.
        if (watched == window_.get() && event->type() == QEvent::Show) {
            SettingsFormOnShow();
        } else if (watched == COMEdit && event->type() == QEvent::KeyPress) {
            // Only character keys reach the key handler; editing keys work as usual.
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (text.size() == 1 && text[0].isPrint()) {
                QChar key = text[0];
                Edit1OnKeyPress(key);
                // Edit1OnKeyPress always nulls the key, so every single printable character is
                // swallowed here.
                if (key.isNull())
                    return true;
            }
        }
        return false;
    });
}

void TSettingsForm::SettingsFormOnShow() {
    CancelBtn->setVisible(!ForceSetup);
    COMEdit->setText(QString::number(SettingsBlock.ComPort));
    ModemTypeCB->SetItemIndex(SettingsBlock.ModemType);
    ToneDialingCB->setChecked(SettingsBlock.ToneDialing);
    WaitCB->setChecked(SettingsBlock.WaitDialTone);
}

void TSettingsForm::SettingsFormOnClose(TCloseAction& action) {
    if (ForceSetup)
        action = caNone;
}

void TSettingsForm::Edit1OnKeyPress(QChar& key) {
    // Each digit replaces the whole field: typing "1" then "2" leaves "2", so typing can only set
    // ports 1 to 9.
    if (key >= QChar('1') && key <= QChar('9'))
        COMEdit->setText(QString(key));
    key = QChar(); // the field never gets the key itself
}

void TSettingsForm::BitBtn1OnClick() {
    ForceSetup = false;
    // This copy is what the catch below restores.
    const TSettingsBlock previous = SettingsBlock;
    try {
        // Only the low byte is kept: "258" stores 2, "-1" stores 255.
        SettingsBlock.ComPort =
            static_cast<std::uint8_t>(StrToInt(COMEdit->text().toStdString()) & 0xFF);
        SettingsBlock.ModemType = static_cast<std::uint8_t>(ModemTypeCB->ItemIndex() & 0xFF);
        SettingsBlock.ToneDialing = ToneDialingCB->isChecked();
        SettingsBlock.WaitDialTone = WaitCB->isChecked();
        // Applying comes before saving, so settings that fail to apply are never saved.
        ApplySettings();
        SaveSettings();
        Confirmed = true;
    } catch (const Exception& e) {
        const std::string message =
            CutShortString(std::string(e.ClassName()) + " : " + e.Message() + "\r\n" +
                           "Using the previous settings !");
        // Back before the box: the program may end while it is up (the
        // display going away closes without returning here), and the close
        // saves the block, which must never hold a value just rejected.
        SettingsBlock = previous;
        InformationBox(message, window_.get());
        // The restored block is applied again, since the failed attempt may have partly applied
        // the rejected values.
        ApplySettings();
    }
}
