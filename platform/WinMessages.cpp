#include "WinMessages.h"

#include <chrono>

bool WinPostMsg(HWND window, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (window == nullptr)
        return false;
    return window->PostMessage(TPostedMessage{msg, mp1, mp2});
}

bool TMessageQueue::PostMessage(const TPostedMessage& message) {
    // Signalled under the lock: a receiver that takes the message may destroy
    // the queue at once, so the poster must be done with the queue by the
    // time the lock is free.
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    ready_.notify_all();
    return true;
}

bool TMessageQueue::Wait(TPostedMessage& out, int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return !messages_.empty(); }))
        return false;
    out = messages_.front();
    messages_.pop_front();
    return true;
}

bool TMessageQueue::TryTake(TPostedMessage& out) {
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return false;
    out = messages_.front();
    messages_.pop_front();
    return true;
}

std::size_t TMessageQueue::Count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}
