#include "KeyCodes.h"

#include "TApplication.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

struct TVirtualKey {
    int qtKey;
    std::uint32_t vk;
};

constexpr TVirtualKey VirtualKeys[] = {
    {Qt::Key_Cancel, VK::BREAK},
    {Qt::Key_Backspace, VK::BACKSPACE},
    {Qt::Key_Tab, VK::TAB},
    {Qt::Key_Backtab, VK::BACKTAB},
    {Qt::Key_Return, VK::NEWLINE},
    {Qt::Key_Shift, VK::SHIFT},
    {Qt::Key_Control, VK::CTRL},
    {Qt::Key_Alt, VK::ALT},
    {Qt::Key_AltGr, VK::ALTGRAF},
    {Qt::Key_Pause, VK::PAUSE},
    {Qt::Key_CapsLock, VK::CAPSLOCK},
    {Qt::Key_Escape, VK::ESC},
    {Qt::Key_Space, VK::SPACE},
    {Qt::Key_PageUp, VK::PAGEUP},
    {Qt::Key_PageDown, VK::PAGEDOWN},
    {Qt::Key_End, VK::END},
    {Qt::Key_Home, VK::HOME},
    {Qt::Key_Left, VK::LEFT},
    {Qt::Key_Up, VK::UP},
    {Qt::Key_Right, VK::RIGHT},
    {Qt::Key_Down, VK::DOWN},
    {Qt::Key_Print, VK::PRINTSCRN},
    {Qt::Key_Insert, VK::INSERT},
    {Qt::Key_Delete, VK::DELETE},
    {Qt::Key_ScrollLock, VK::SCRLLOCK},
    {Qt::Key_NumLock, VK::NUMLOCK},
    {Qt::Key_Enter, VK::ENTER},
    {Qt::Key_SysReq, VK::SYSRQ},
};

// Control characters and DEL (which Qt gives the Delete key) are no
// printable characters.
bool IsPrintable(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() != 0x7F;
}

QChar TextChar(const QKeyEvent& event) {
    const QString text = event.text();
    return text.isEmpty() ? QChar() : text.at(0);
}

std::uint32_t ModifierBits(const QKeyEvent& event) {
    const Qt::KeyboardModifiers m = event.modifiers();
    std::uint32_t bits = 0;
    if (m & Qt::AltModifier || event.key() == Qt::Key_Alt)
        bits |= kcAlt;
    if (m & Qt::ShiftModifier)
        bits |= kcShift;
    if (m & Qt::ControlModifier)
        bits |= kcCtrl;
    return bits;
}

// The code point of the text's first character, a pair of UTF-16 units
// taken together.
char32_t CodePoint(const QString& text) {
    if (text.isEmpty())
        return 0;
    if (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

// The character of a key that is neither printable nor virtual (Ctrl+C, say):
// the key's own character where the text holds only a control code. There is
// room for 8 bits of it between the code's flags.
std::uint32_t OtherChar(const QKeyEvent& event) {
    const QChar c = TextChar(event);
    if (IsPrintable(c) && c.unicode() < 0x100)
        return c.unicode();
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<std::uint32_t>(
            (event.modifiers() & Qt::ShiftModifier) ? key : key - Qt::Key_A + 'a');
    if (key > 0 && key < 0x100)
        return static_cast<std::uint32_t>(key);
    return c.unicode() < 0x100 ? c.unicode() : 0;
}

bool IsKeyEvent(const QEvent* event) {
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
}

bool Within(const QWidget* widget, const QWidget* ancestor) {
    for (; widget != nullptr; widget = widget->parentWidget())
        if (widget == ancestor)
            return true;
    return false;
}

// Sees every key event of the application on each widget it passes (Qt hands
// an ignored key on to the parent), and raises the bound events from there.
class TKeyEventHub : public QObject {
public:
    struct TBinding {
        TShortCutHandler shortCut;
        TScanHandler scan;
        TKeyPressHandler keyPress;
    };

    static TKeyEventHub& Instance() {
        static QPointer<TKeyEventHub> hub;
        if (hub.isNull()) {
            hub = new TKeyEventHub(qApp);
            qApp->installEventFilter(hub);
        }
        return *hub;
    }

    TBinding& Binding(QWidget* widget) {
        if (!bindings_.contains(widget))
            connect(widget, &QObject::destroyed, this,
                    [this, widget] { bindings_.remove(widget); });
        return bindings_[widget];
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsKeyEvent(event) || !watched->isWidgetType() || replaying_ || bindings_.isEmpty())
            return false;
        auto* receiver = static_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsPropagation(receiver, *key)) {
            delivery_.lastHop = receiver;
        } else {
            delivery_ = {key, key->type(), key->key(), key->timestamp(), receiver, receiver};
            RaiseShortCut(receiver->window(), *key);
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        // Handlers may bind and unbind; the owners are picked first.
        QList<QPointer<QWidget>> owners;
        for (auto it = bindings_.cbegin(); it != bindings_.cend(); ++it)
            if (Reaches(receiver, it.key(), delivery_.first.data()))
                owners << it.key();
        for (const QPointer<QWidget>& owner : owners) {
            if (owner.isNull())
                continue;
            if (Swallowed(owner, receiver, *key)) {
                key->accept();
                return true;
            }
        }
        return false;
    }

private:
    using QObject::QObject;

    // One key on its way: Qt hands the same event to each parent in turn
    // while nobody accepts it.
    struct TDelivery {
        const QKeyEvent* event = nullptr;
        QEvent::Type type = QEvent::None;
        int key = 0;
        quint64 timestamp = 0;
        QPointer<QWidget> first;
        QPointer<QWidget> lastHop;
    };

    // Keeps the key on its way while a handler runs a loop of its own (a
    // message box), whose keys would otherwise take its place.
    class TDeliveryScope {
    public:
        explicit TDeliveryScope(TKeyEventHub& hub) : hub_(hub), saved_(hub.delivery_) {}
        ~TDeliveryScope() { hub_.delivery_ = saved_; }
        TDeliveryScope(const TDeliveryScope&) = delete;
        TDeliveryScope& operator=(const TDeliveryScope&) = delete;

    private:
        TKeyEventHub& hub_;
        TDelivery saved_;
    };

    bool IsPropagation(const QWidget* receiver, const QKeyEvent& key) const {
        const TDelivery& d = delivery_;
        return &key == d.event && key.type() == d.type && key.key() == d.key &&
               key.timestamp() == d.timestamp && !d.lastHop.isNull() && receiver != d.lastHop &&
               Within(d.lastHop, receiver);
    }

    // A control's events come once per key: where the key is delivered first
    // when that lies inside the control, else when the key reaches the control
    // itself. A window's own events come only when the key reaches the window
    // itself.
    static bool Reaches(const QWidget* receiver, const QWidget* owner, const QWidget* first) {
        if (owner->isWindow())
            return receiver == owner;
        if (!Within(receiver, owner))
            return false;
        if (receiver == first)
            return true;
        return receiver == owner && !Within(first, owner);
    }

    void RaiseShortCut(QWidget* window, const QKeyEvent& key) {
        const auto it = bindings_.constFind(window);
        if (it == bindings_.constEnd() || !it->shortCut)
            return;
        const std::uint32_t code = KeyCodeOf(key);
        if (code == 0)
            return;
        const TShortCutHandler handler = it->shortCut; // may unbind itself
        TDeliveryScope scope(*this);
        GuardedCall([&] { handler(code); });
    }

    // Runs the scan and key-press events of owner; true when the key is gone.
    bool Swallowed(QWidget* owner, QWidget* receiver, QKeyEvent& key) {
        const TBinding binding = bindings_.value(owner);
        TDeliveryScope scope(*this);
        if (binding.scan) {
            std::uint32_t code = KeyCodeOf(key);
            if (code != 0) {
                GuardedCall([&] { binding.scan(code); });
                if (code == 0)
                    return true;
            }
        }
        const QChar original = KeyCharOf(key);
        if (!binding.keyPress || original.isNull())
            return false;
        QChar c = original;
        GuardedCall([&] { binding.keyPress(c); });
        if (c.isNull())
            return true;
        if (c == original)
            return false;
        // Another character: the receiver gets that one instead.
        QKeyEvent replaced(QEvent::KeyPress, 0, key.modifiers(), QString(c), key.isAutoRepeat());
        replaying_ = true;
        QApplication::sendEvent(receiver, &replaced);
        replaying_ = false;
        return true;
    }

    QHash<QWidget*, TBinding> bindings_;
    TDelivery delivery_;
    bool replaying_ = false;
};

} // namespace

std::uint32_t VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return VK::F1 + static_cast<std::uint32_t>(qtKey - Qt::Key_F1);
    for (const TVirtualKey& k : VirtualKeys)
        if (k.qtKey == qtKey)
            return k.vk;
    return 0;
}

QChar KeyCharOf(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return {};
    const QChar c = TextChar(event);
    if (!IsPrintable(c) || (event.modifiers() & Qt::ControlModifier))
        return {};
    if (VirtualKeyOf(event.key()) != 0 && (event.modifiers() & Qt::ShiftModifier))
        return {};
    return c;
}

std::uint32_t KeyCodeOf(const QKeyEvent& event) {
    const QChar c = KeyCharOf(event);
    if (!c.isNull()) {
        const char32_t character = CodePoint(event.text());
        return character < 0x100 ? character : kcWideChar + character;
    }
    const bool release = event.type() == QEvent::KeyRelease;
    // Qt reports an automatic repeat as a release and a press; the key went up
    // only once, at the end.
    if (release && event.isAutoRepeat())
        return 0;
    if (const std::uint32_t vk = VirtualKeyOf(event.key()))
        return kcVirtualKey + vk + ModifierBits(event);
    if (release)
        return 0;
    const std::uint32_t other = OtherChar(event);
    if (other == 0)
        return 0;
    return kcCharacter + other + ModifierBits(event);
}

void SetOnTranslateShortCut(QWidget* window, TShortCutHandler handler) {
    TKeyEventHub::Instance().Binding(window).shortCut = std::move(handler);
}

void SetOnScan(QWidget* widget, TScanHandler handler) {
    TKeyEventHub::Instance().Binding(widget).scan = std::move(handler);
}

void SetOnKeyPress(QWidget* widget, TKeyPressHandler handler) {
    TKeyEventHub::Instance().Binding(widget).keyPress = std::move(handler);
}
