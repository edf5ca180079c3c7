#pragma once

#include "WinMessages.h"

#include <QObject>

#include <atomic>
#include <functional>

// Binds posted window messages to the Qt event queue of the main thread: a
// message posted from any thread arrives later, in posting order, as a call
// of Deliver on the thread that owns this object. After Close no message is
// delivered any more, whether it was posted before or after.
class TQtMessageWindow : public QObject, public TMessageWindow {
    Q_OBJECT
public:
    using TDeliver = std::function<void(const TPostedMessage&)>;

    explicit TQtMessageWindow(TDeliver deliver, QObject* parent = nullptr);

    bool PostMessage(const TPostedMessage& message) override;
    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }

protected:
    bool event(QEvent* event) override;

private:
    TDeliver deliver_;
    std::atomic<bool> closed_{false};
};
