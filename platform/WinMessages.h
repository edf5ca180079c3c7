#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// Posted window messages. A window is anything that can accept a posted
// message; delivery happens later on the thread that owns the window, in
// posting order. The main window binds this to its Qt event queue.
using ULONG = std::uint32_t;
using MPARAM = std::intptr_t;

constexpr ULONG WM_USER = 0x1000;

struct TPostedMessage {
    ULONG msg = 0;
    MPARAM mp1 = 0;
    MPARAM mp2 = 0;
};

class TMessageWindow {
public:
    virtual ~TMessageWindow() = default;
    // Called from any thread; must not block for long.
    virtual bool PostMessage(const TPostedMessage& message) = 0;
};

using HWND = TMessageWindow*;

// Posts a message to a window from any thread. False when there is no window
// or it refuses the message.
bool WinPostMsg(HWND window, ULONG msg, MPARAM mp1, MPARAM mp2);

// A plain thread-safe queue that plays a window for code without a message
// loop of its own.
class TMessageQueue : public TMessageWindow {
public:
    bool PostMessage(const TPostedMessage& message) override;
    // Waits up to timeoutMs for the next message; false when none came.
    bool Wait(TPostedMessage& out, int timeoutMs);
    bool TryTake(TPostedMessage& out);
    std::size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TPostedMessage> messages_;
};
