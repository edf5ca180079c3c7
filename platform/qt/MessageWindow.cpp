/*
 * Carries posted messages across threads by wrapping each one in a custom Qt event addressed to
 * this object. The Qt event loop of the owning thread later hands it to the deliver callback. The
 * closed flag is checked both when posting and on arrival, so messages still queued at Close are
 * dropped.
 */
#include "MessageWindow.h"

#include "TApplication.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const QEvent::Type PostedMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TPostedMessageEvent : public QEvent {
public:
    explicit TPostedMessageEvent(const TPostedMessage& message)
        : QEvent(PostedMessageType), Message(message) {}
    TPostedMessage Message;
};

} // namespace

TQtMessageWindow::TQtMessageWindow(TDeliver deliver, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)) {}

bool TQtMessageWindow::PostMessage(const TPostedMessage& message) {
    if (closed_)
        return false;
    // postEvent is thread-safe and keeps the posting order per receiver.
    QCoreApplication::postEvent(this, new TPostedMessageEvent(message));
    return true;
}

bool TQtMessageWindow::event(QEvent* event) {
    if (event->type() != PostedMessageType)
        return QObject::event(event);
    if (!closed_ && deliver_) {
        const TPostedMessage& message = static_cast<TPostedMessageEvent*>(event)->Message;
        // The receiver's handler is the window's: its exceptions stop here.
        GuardedCall([this, &message] { deliver_(message); });
    }
    // Claims every posted-message event, whether it was delivered or dropped, so QObject::event
    // never sees the custom type.
    return true;
}
