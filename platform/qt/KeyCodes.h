#pragma once

#include <QChar>

#include <cstdint>
#include <functional>

class QKeyEvent;
class QWidget;

// The key codes the windows were written against, computed from Qt's key
// events:
//   1. a printable character (32 or above) on key-down, without Ctrl, and
//      not a virtual key pressed with Shift: the character's code;
//   2. otherwise a virtual key: 0x100 + its virtual-key code, on key-down,
//      on each automatic repeat and once more on key-up;
//   3. otherwise, on key-down only: 0x1000 + the character;
//   4. in cases 2 and 3, + 0x800 with Alt (or for Alt itself), + 0x400 with
//      Shift, + 0x200 with Ctrl.
// The codes hold a character in 8 bits. A character from U+0100 on would
// read as a virtual key or carry modifier bits, so in case 1 its code is
// kcWideChar + its code point, above every other code; case 3 takes only
// characters below 0x100 (a wider one gives no code there).
namespace VK {
constexpr std::uint32_t BREAK = 0x04;
constexpr std::uint32_t BACKSPACE = 0x05;
constexpr std::uint32_t TAB = 0x06;
constexpr std::uint32_t BACKTAB = 0x07;
constexpr std::uint32_t NEWLINE = 0x08;
constexpr std::uint32_t SHIFT = 0x09;
constexpr std::uint32_t CTRL = 0x0A;
constexpr std::uint32_t ALT = 0x0B;
constexpr std::uint32_t ALTGRAF = 0x0C;
constexpr std::uint32_t PAUSE = 0x0D;
constexpr std::uint32_t CAPSLOCK = 0x0E;
constexpr std::uint32_t ESC = 0x0F;
constexpr std::uint32_t SPACE = 0x10;
constexpr std::uint32_t PAGEUP = 0x11;
constexpr std::uint32_t PAGEDOWN = 0x12;
constexpr std::uint32_t END = 0x13;
constexpr std::uint32_t HOME = 0x14;
constexpr std::uint32_t LEFT = 0x15;
constexpr std::uint32_t UP = 0x16;
constexpr std::uint32_t RIGHT = 0x17;
constexpr std::uint32_t DOWN = 0x18;
constexpr std::uint32_t PRINTSCRN = 0x19;
constexpr std::uint32_t INSERT = 0x1A;
constexpr std::uint32_t DELETE = 0x1B;
constexpr std::uint32_t SCRLLOCK = 0x1C;
constexpr std::uint32_t NUMLOCK = 0x1D;
constexpr std::uint32_t ENTER = 0x1E;
constexpr std::uint32_t SYSRQ = 0x1F;
constexpr std::uint32_t F1 = 0x20; // F1 to F24 follow in order
} // namespace VK

constexpr std::uint32_t kcVirtualKey = 0x100;
constexpr std::uint32_t kcCtrl = 0x200;
constexpr std::uint32_t kcShift = 0x400;
constexpr std::uint32_t kcAlt = 0x800;
constexpr std::uint32_t kcCharacter = 0x1000;
constexpr std::uint32_t kcWideChar = 0x10000;

// The virtual-key code of a Qt key; 0 when it is none.
std::uint32_t VirtualKeyOf(int qtKey);
// The key code of one key event; 0 when the event gives none (the key-up of
// a character, the key-up Qt sends between automatic repeats).
std::uint32_t KeyCodeOf(const QKeyEvent& event);
// The character a key-down carries by rule 1; null otherwise. A character
// beyond the Basic Multilingual Plane comes as its first UTF-16 unit; a
// key-press handler that replaces or drops it does so for the whole.
QChar KeyCharOf(const QKeyEvent& event);

// The shortcut event: every key typed while the window is active, before the
// focused control sees it. The key always goes on afterwards.
using TShortCutHandler = std::function<void(std::uint32_t keyCode)>;
// The scan event of a window or control: key-downs and repeats that reach
// it. Setting the code to 0 swallows the key.
using TScanHandler = std::function<void(std::uint32_t& keyCode)>;
// The key-press event: printable characters that reach it. The handler may
// replace the character, or drop the key with a null character.
using TKeyPressHandler = std::function<void(QChar& key)>;

// A key "reaches" a control when it is typed while the control or one of its
// children (an in-place editor) has the focus; it reaches a window when the
// window itself has the focus or no control took the key. An exception from
// a handler goes to the application's exception event, and the key goes on.
// An empty handler unbinds.
void SetOnTranslateShortCut(QWidget* window, TShortCutHandler handler);
void SetOnScan(QWidget* widget, TScanHandler handler);
void SetOnKeyPress(QWidget* widget, TKeyPressHandler handler);
