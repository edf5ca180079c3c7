// Key codes from Qt key events, and the shortcut, scan and key-press events
// of a real window on the offscreen platform.

#include "KeyCodes.h"
#include "GuardCheck.h"

#include "TApplication.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

// Each private slot is one Qt Test case, run in declaration order by QTest::qExec from main. The
// window tests rely on focus and activation behaving as they would on a desktop.
class KeyCodesTest : public QObject {
    Q_OBJECT

private slots:
    // Feeds CodeOfAKeyEvent one synthetic key event per row, together with the code KeyCodeOf must
    // give for it.
    void CodeOfAKeyEvent_data();
    void CodeOfAKeyEvent();
    void ShortCutComesFirstAndOnKeyUpOnlyForVirtualKeys();
    void ScanSwallowsAndKeyPressDropsOrReplaces();
    void WindowScanGetsOnlyKeysNoControlTook();
    void HandlerExceptionGoesToTheApplication();
    void CleanupAfterTheWindowIsGone();

private:
    // The window owns the line edit and the button through Qt parenting, so both raw pointers die
    // with the unique_ptr.
    struct TWindow {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        QLineEdit* edit = nullptr;
        QPushButton* button = nullptr;
    };
    // Returns null when the window never becomes active, so callers must QVERIFY the result before
    // typing.
    static std::unique_ptr<TWindow> ShowWindow();
};

void KeyCodesTest::CodeOfAKeyEvent_data() {
    QTest::addColumn<bool>("release");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<int>("code");
    // Modifiers are kept as plain ints because the column type is int; CodeOfAKeyEvent turns them
    // back into Qt::KeyboardModifiers.
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
              alt = Qt::AltModifier;
    // Rule 1: printable characters, key-down only.
    QTest::newRow("d") << false << int(Qt::Key_D) << none << "d" << false << 0x64;
    // Shift on a printable key only changes the character: 'D' is 0x44, with no modifier bit
    // added.
    QTest::newRow("Shift+D") << false << int(Qt::Key_D) << shift << "D" << false << 0x44;
    QTest::newRow("5 repeated") << false << int(Qt::Key_5) << none << "5" << true << 0x35;
    QTest::newRow("/ on the keypad")
        << false << int(Qt::Key_Slash) << int(Qt::KeypadModifier) << "/" << false << 0x2F;
    // Alt adds nothing to a printable character, so Alt+c stays 0x63.
    QTest::newRow("Alt+c keeps its character")
        << false << int(Qt::Key_C) << alt << "c" << false << 0x63;
    QTest::newRow("Space") << false << int(Qt::Key_Space) << none << " " << false << 0x20;
    // A printable key produces a code only on key-down, so its release gives 0.
    QTest::newRow("d released") << true << int(Qt::Key_D) << none << "d" << false << 0;
    // Rule 2: virtual keys, on key-down, repeat and key-up.
    QTest::newRow("Backspace") << false << int(Qt::Key_Backspace) << none << "\b" << false << 0x105;
    QTest::newRow("Backspace repeated")
        << false << int(Qt::Key_Backspace) << none << "\b" << true << 0x105;
    QTest::newRow("Backspace released")
        << true << int(Qt::Key_Backspace) << none << "\b" << false << 0x105;
    // A release flagged as auto-repeat is the second half of a repeat and gives 0, while a real
    // key-up of the same key gives 0x105.
    QTest::newRow("release between repeats")
        << true << int(Qt::Key_Backspace) << none << "\b" << true << 0;
    QTest::newRow("Esc") << false << int(Qt::Key_Escape) << none << "\x1b" << false << 0x10F;
    // Shift adds 0x400 to a virtual key (Esc 0x10F becomes 0x50F). It also turns Space into the
    // virtual key 0x510 instead of the character 0x20.
    QTest::newRow("Shift+Esc") << false << int(Qt::Key_Escape) << shift << "\x1b" << false << 0x50F;
    QTest::newRow("Shift+Space") << false << int(Qt::Key_Space) << shift << " " << false << 0x510;
    QTest::newRow("PageUp") << false << int(Qt::Key_PageUp) << none << "" << false << 0x111;
    // Ctrl adds 0x200 to a virtual key: PageUp 0x111 becomes 0x311, and Ctrl+Insert and
    // Ctrl+Delete follow the same rule.
    QTest::newRow("Ctrl+PageUp") << false << int(Qt::Key_PageUp) << ctrl << "" << false << 0x311;
    QTest::newRow("PageDown") << false << int(Qt::Key_PageDown) << none << "" << false << 0x112;
    QTest::newRow("End") << false << int(Qt::Key_End) << none << "" << false << 0x113;
    QTest::newRow("Home") << false << int(Qt::Key_Home) << none << "" << false << 0x114;
    QTest::newRow("Left") << false << int(Qt::Key_Left) << none << "" << false << 0x115;
    QTest::newRow("Up") << false << int(Qt::Key_Up) << none << "" << false << 0x116;
    QTest::newRow("Right") << false << int(Qt::Key_Right) << none << "" << false << 0x117;
    QTest::newRow("Down") << false << int(Qt::Key_Down) << none << "" << false << 0x118;
    QTest::newRow("Ctrl+Insert") << false << int(Qt::Key_Insert) << ctrl << "" << false << 0x31A;
    // Although Delete's text is the DEL character, the code is the virtual key 0x11B, not 0x7F; a
    // virtual key wins over its text.
    QTest::newRow("Delete carries DEL")
        << false << int(Qt::Key_Delete) << none << "\x7f" << false << 0x11B;
    QTest::newRow("Ctrl+Delete") << false << int(Qt::Key_Delete) << ctrl << "" << false << 0x31B;
    QTest::newRow("F1") << false << int(Qt::Key_F1) << none << "" << false << 0x120;
    QTest::newRow("F1 released") << true << int(Qt::Key_F1) << none << "" << false << 0x120;
    QTest::newRow("F9") << false << int(Qt::Key_F9) << none << "" << false << 0x128;
    // Alt adds 0x800 to a virtual key: F9 0x128 becomes 0x928.
    QTest::newRow("Alt+F9") << false << int(Qt::Key_F9) << alt << "" << false << 0x928;
    // The Alt key carries the Alt bit even when the event has no modifier set. The Ctrl key
    // behaves the same way in the shortcut test, where 0x30A on key-down drops to 0x10A on key-up.
    QTest::newRow("Alt itself") << false << int(Qt::Key_Alt) << none << "" << false << 0x90B;
    // Keypad Enter maps to the virtual key 0x11E, not to the carriage return in its text.
    QTest::newRow("Enter on the keypad")
        << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << false << 0x11E;
    // Rule 3: other keys, key-down only, with their modifiers.
    QTest::newRow("Ctrl+C") << false << int(Qt::Key_C) << ctrl << "\x03" << false << 0x1263;
    // With Shift the letter is upper case and Shift's bit is added as well: 0x1000 + 0x400 + 0x200
    // + 'C' 0x43 = 0x1643.
    QTest::newRow("Ctrl+Shift+C") << false << int(Qt::Key_C) << ctrl + shift << "\x03" << false
                                  << 0x1643;
    // The character comes from the key, so Ctrl+5 is 0x1000 + 0x200 + 0x35.
    QTest::newRow("Ctrl+5") << false << int(Qt::Key_5) << ctrl << "5" << false << 0x1235;
    QTest::newRow("Ctrl+C released") << true << int(Qt::Key_C) << ctrl << "\x03" << false << 0;
    // Characters from U+0100 on stay clear of the virtual keys and modifiers.
    QTest::newRow("U+00FF keeps its code")
        << false << 0xFF << none << QString(QChar(0xFF)) << false << 0xFF;
    // The key field (0x104) differs from the text (U+0105), so the code follows the text. In these
    // rows a character from U+0100 on becomes 0x10000 plus its code point, so 0x10105 cannot be
    // mistaken for Backspace 0x105.
    QTest::newRow("U+0105 is no Backspace")
        << false << 0x104 << none << QString(QChar(0x105)) << false << 0x10105;
    QTest::newRow("U+0122 is no F3")
        << false << 0x122 << shift << QString(QChar(0x122)) << false << 0x10122;
    QTest::newRow("U+010F is no Esc")
        << false << 0x10E << none << QString(QChar(0x10F)) << false << 0x1010F;
    // Without the 0x10000 offset, U+0905 would read as the Alt bit 0x800 plus the virtual key
    // 0x105.
    QTest::newRow("U+0905 has no Alt bit")
        << false << 0x905 << none << QString(QChar(0x905)) << false << 0x10905;
    // Key 0 with a surrogate pair as text: the full code point 0x1F4DE plus 0x10000 gives 0x2F4DE.
    QTest::newRow("U+1F4DE beyond the BMP")
        << false << 0 << none << QString::fromUcs4(U"\U0001F4DE") << false << 0x2F4DE;
    QTest::newRow("U+0105 released")
        << true << 0x104 << none << QString(QChar(0x105)) << false << 0;
    // With Ctrl held, a character from U+0100 on gets no code and the key is reported as 0.
    QTest::newRow("Ctrl+U+0105 has no code of its own")
        << false << 0x104 << ctrl << QString(QChar(0x105)) << false << 0;
}

void KeyCodesTest::CodeOfAKeyEvent() {
    QFETCH(bool, release);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, autoRepeat);
    QFETCH(int, code);
    // Builds the event exactly as the row describes: press or release, key, modifiers, text and
    // auto-repeat flag.
    const QKeyEvent event(release ? QEvent::KeyRelease : QEvent::KeyPress, key,
                          Qt::KeyboardModifiers(modifiers), text, autoRepeat);
    QCOMPARE(KeyCodeOf(event), std::uint32_t(code));
    // KeyCharOf must return the text's first UTF-16 unit only for character codes, meaning those
    // below 0x100 or at or above kcWideChar. Every other row expects a null QChar. For the U+1F4DE
    // row that first unit is the high surrogate.
    const bool character = code > 0 && (code < 0x100 || code >= int(kcWideChar));
    QCOMPARE(KeyCharOf(event), character ? text.at(0) : QChar());
}

std::unique_ptr<KeyCodesTest::TWindow> KeyCodesTest::ShowWindow() {
    auto w = std::make_unique<TWindow>();
    auto* layout = new QVBoxLayout(w->window.get());
    w->edit = new QLineEdit(w->window.get());
    w->button = new QPushButton("Button", w->window.get());
    // Lets the button hold keyboard focus, which WindowScanGetsOnlyKeysNoControlTook needs when it
    // moves the focus there.
    w->button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(w->edit);
    layout->addWidget(w->button);
    w->window->show();
    // Key clicks sent to a null widget land on whatever has focus, so the window must be active
    // before any test types.
    w->window->activateWindow();
    if (!QTest::qWaitForWindowActive(w->window.get()))
        return nullptr;
    return w;
}

// Keys typed as a user types them: to whatever has the focus. A click with
// modifiers also presses and releases the modifier keys.
static void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // A null widget sends the key to the focused widget, as a user's typing would.
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

// One automatic repeat of a held key, as the window system sends it.
static void Repeat(Qt::Key key) {
    // A press and a release, both flagged as auto-repeat and aimed at the focused window. In the
    // shortcut test the press counts and the release gives 0.
    QTest::simulateEvent(QGuiApplication::focusWindow(), false, key, Qt::NoModifier, QString(),
                         true);
    QTest::simulateEvent(QGuiApplication::focusWindow(), true, key, Qt::NoModifier, QString(),
                         true);
}

void KeyCodesTest::ShortCutComesFirstAndOnKeyUpOnlyForVirtualKeys() {
    auto w = ShowWindow();
    QVERIFY(w);
    std::vector<std::uint32_t> codes;
    QStringList textSeen;
    // The window-level shortcut handler sees every key typed in the window, including keys meant
    // for the line edit, and sees them before the edit acts on them.
    SetOnTranslateShortCut(w->window.get(), [&](std::uint32_t code) {
        codes.push_back(code);
        textSeen << w->edit->text(); // what the field held before the key
    });
    w->edit->setFocus();
    // 'x' is a printable key, so it is reported once, as 0x78.
    QTest::keyClick(static_cast<QWidget*>(nullptr), 'x');
    QCOMPARE(w->edit->text(), QString("x"));
    Type(Qt::Key_Backspace);
    QCOMPARE(w->edit->text(), QString());
    // F1 is pressed, auto-repeated once and released, so it reports on key-down, on the repeat's
    // press and on key-up.
    QTest::keyPress(static_cast<QWidget*>(nullptr), Qt::Key_F1);
    Repeat(Qt::Key_F1);
    QTest::keyRelease(static_cast<QWidget*>(nullptr), Qt::Key_F1);
    Type(Qt::Key_C, Qt::ControlModifier);
    // Ctrl itself is a virtual key, held while it goes down, pressed and
    // released around the C.
    const std::vector<std::uint32_t> expected = {0x78,  0x105, 0x105,  0x120, 0x120,
                                                 0x120, 0x30A, 0x1263, 0x10A};
    // Trace: x 0x78, then Backspace down and up 0x105 twice, then F1 0x120 three times (the
    // repeat's release gives 0 and makes no call), then Ctrl down 0x30A, C 0x1263 and Ctrl up
    // 0x10A.
    QCOMPARE(codes, expected);
    // Each handler call captures the field as it was before the key took effect: empty before 'x',
    // and "x" before Backspace.
    QCOMPARE(textSeen.first(), QString());
    QCOMPARE(textSeen.at(1), QString("x"));
    // Keys of another window are not this window's.
    QWidget other;
    // A second window takes activation, so the Escape typed next goes to it, not to the window
    // under test.
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    Type(Qt::Key_Escape);
    // The nine codes stay nine, so the first window's handler never saw the Escape.
    QCOMPARE(codes.size(), expected.size());
}

void KeyCodesTest::ScanSwallowsAndKeyPressDropsOrReplaces() {
    auto w = ShowWindow();
    QVERIFY(w);
    std::vector<std::uint32_t> scans;
    // The scan handler receives the code by reference; setting it to 0 swallows the key before the
    // line edit sees it.
    SetOnScan(w->edit, [&](std::uint32_t& code) {
        scans.push_back(code);
        if (code == 0x31A) // Ctrl+Insert goes no further
            code = 0;
    });
    // The key-press handler works on the character: a null QChar drops it, and any other value
    // replaces it.
    SetOnKeyPress(w->edit, [](QChar& c) {
        if (c == '\\')
            c = QChar();
        else if (c == 'a')
            c = 'b';
    });
    w->edit->setFocus();
    // Typing 'a', '\\' and '1': 'a' is turned into 'b' and '\\' is dropped, leaving "b1". The scan
    // still records the original codes 0x61, 0x5C and 0x31, because it runs before the key-press
    // event.
    for (char c : std::string("a\\1"))
        QTest::keyClick(static_cast<QWidget*>(nullptr), c);
    QCOMPARE(w->edit->text(), QString("b1"));
    // Ctrl goes down as 0x30A and reaches the edit; Insert with Ctrl is 0x31A and is swallowed by
    // the handler above.
    Type(Qt::Key_Insert, Qt::ControlModifier);
    QTest::keyPress(static_cast<QWidget*>(nullptr), Qt::Key_Left);
    Repeat(Qt::Key_Left);
    QTest::keyRelease(static_cast<QWidget*>(nullptr), Qt::Key_Left);
    // Key-ups never reach a scan event; repeats do.
    const std::vector<std::uint32_t> expected = {0x61, 0x5C, 0x31, 0x30A, 0x31A, 0x115, 0x115};
    // Left's press and its repeat's press are each scanned as 0x115. None of the releases,
    // including Ctrl's, appear.
    QCOMPARE(scans, expected);
    // The cursor moves from 2 to 0, so both the Left press and its repeat reached the line edit
    // after being scanned.
    QCOMPARE(w->edit->cursorPosition(), 0);
}

void KeyCodesTest::WindowScanGetsOnlyKeysNoControlTook() {
    auto w = ShowWindow();
    QVERIFY(w);
    std::vector<std::uint32_t> scans;
    QString pressed;
    // Scan and key-press handlers are set on the window, not on a control, so they only see keys
    // the focused control left unused.
    SetOnScan(w->window.get(), [&](std::uint32_t& code) { scans.push_back(code); });
    SetOnKeyPress(w->window.get(), [&](QChar& c) { pressed += c; });
    w->edit->setFocus();
    Type(Qt::Key_PageUp);                                  // the line edit has no use for it
    QTest::keyClick(static_cast<QWidget*>(nullptr), '\\'); // the line edit takes it
    w->button->setFocus();
    QTest::keyClick(static_cast<QWidget*>(nullptr), '\\');
    Type(Qt::Key_Down);     // the button moves the focus with it
    Type(Qt::Key_PageDown); // but has no use for this one
    // PageUp 0x111 is unused by the edit. The first '\\' goes into the edit. The second '\\' is
    // unused by the button, so it is scanned as 0x5C and also becomes the single key-press
    // character. Down moves the focus and is never scanned. PageDown 0x112 is unused.
    const std::vector<std::uint32_t> expected = {0x111, 0x5C, 0x112};
    QCOMPARE(scans, expected);
    QCOMPARE(pressed, QString("\\"));
    QCOMPARE(w->edit->text(), QString("\\"));
}

void KeyCodesTest::HandlerExceptionGoesToTheApplication() {
    auto w = ShowWindow();
    QVERIFY(w);
    QStringList reported;
    // Records each message the application's exception handler receives.
    Application()->SetOnException([&](const Exception& e) { reported << e.Message().c_str(); });
    SetOnTranslateShortCut(w->window.get(), [](std::uint32_t code) {
        // Throwing from the shortcut handler must not unwind through Qt; the exception reaches the
        // application's handler, and main's guard check would fail the run otherwise.
        if (code == '7')
            throw Exception("no port");
    });
    w->edit->setFocus();
    QTest::keyClick(static_cast<QWidget*>(nullptr), '7');
    // Cleared before the checks, because the lambda refers to the local list and must not outlive
    // it.
    Application()->SetOnException({});
    QCOMPARE(reported, QStringList{"no port"});
    QCOMPARE(w->edit->text(), QString("7")); // the key went on
}

void KeyCodesTest::CleanupAfterTheWindowIsGone() {
    int calls = 0;
    {
        auto w = ShowWindow();
        QVERIFY(w);
        // Both handlers are bound to widgets that are destroyed at the end of this block.
        SetOnTranslateShortCut(w->window.get(), [&](std::uint32_t) { ++calls; });
        SetOnScan(w->edit, [&](std::uint32_t&) { ++calls; });
    }
    // A new window with a typed key must not reach the old handlers; calls stays 0 only if the
    // bindings went away with their widgets.
    auto w = ShowWindow();
    QVERIFY(w);
    w->edit->setFocus();
    QTest::keyClick(static_cast<QWidget*>(nullptr), '1');
    QCOMPARE(calls, 0);
}

int main(int argc, char** argv) {
    // The application must exist before the test object and before any widget. Its count of
    // exceptions that escaped through Qt can turn a passing run into a failure.
    TApplication app(argc, argv);
    KeyCodesTest test;
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "KeyCodesTest.moc"
