/*
 * Implements the test backend behind the Dos calls. Each call fills a TDosCall, then either
 * forwards to the wrapped backend or plays the scripted port under mutex_, and finally passes the
 * call to Record, which keeps it only while recording is on. Setters, hooks and record readers
 * take the same lock, so a worker thread calling in and a test reading the record do not race.
 * Hooks are copied under the lock and run after it is released, because mutex_ is not recursive
 * and a hook may call the setters. Sleeps are recorded first, then pass at once unless held.
 */
#include "DosTestBackend.h"

#include <cerrno>
#include <cstring>
#include <utility>

void TDosTestBackend::SetCTS(bool high) {
    std::lock_guard lock(mutex_);
    cts_ = high;
}

void TDosTestBackend::SetDSR(bool high) {
    std::lock_guard lock(mutex_);
    dsr_ = high;
}

void TDosTestBackend::SetOpenError(APIRET error) {
    std::lock_guard lock(mutex_);
    openError_ = error;
}

void TDosTestBackend::SetReadError(APIRET error) {
    std::lock_guard lock(mutex_);
    readError_ = error;
}

void TDosTestBackend::SetWriteError(APIRET error) {
    std::lock_guard lock(mutex_);
    writeError_ = error;
}

// Opens hand out this value and then the ones after it: from the default 7, two scripted opens
// give handles 7 and 8.
void TDosTestBackend::SetNextHandle(HFILE handle) {
    std::lock_guard lock(mutex_);
    nextHandle_ = handle;
}

// Appended at the back, so bytes queued by separate calls come out of later reads in the order
// they were queued.
void TDosTestBackend::QueueInput(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

std::size_t TDosTestBackend::PendingInput() const {
    std::lock_guard lock(mutex_);
    return input_.size();
}

void TDosTestBackend::OnWrite(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    onWrite_ = std::move(hook);
}

void TDosTestBackend::OnQueueCount(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    onQueueCount_ = std::move(hook);
}

// A copy taken under the lock, which the test may keep while the worker goes on adding calls.
std::vector<TDosCall> TDosTestBackend::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<TDosCall> TDosTestBackend::CallsOf(TDosCallKind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<TDosCall> out;
    for (const TDosCall& c : calls_)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

std::size_t TDosTestBackend::CountOf(TDosCallKind kind) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const TDosCall& c : calls_)
        if (c.kind == kind)
            ++n;
    return n;
}

// Only the bytes each recorded write actually moved are joined, so a write that failed adds
// nothing.
std::string TDosTestBackend::Written() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const TDosCall& c : calls_)
        if (c.kind == TDosCallKind::Write)
            out.append(c.bytes.begin(), c.bytes.end());
    return out;
}

std::vector<ULONG> TDosTestBackend::Sleeps() const {
    std::lock_guard lock(mutex_);
    std::vector<ULONG> out;
    for (const TDosCall& c : calls_)
        if (c.kind == TDosCallKind::Sleep)
            out.push_back(c.ms);
    return out;
}

void TDosTestBackend::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void TDosTestBackend::SetRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

// Checked here, under the lock, so SetRecording from another thread takes effect at the next call.
void TDosTestBackend::Record(const TDosCall& call) {
    std::lock_guard lock(mutex_);
    if (recording_)
        calls_.push_back(call);
}

bool TDosTestBackend::IsOpenHandle(HFILE handle) const {
    return open_.count(handle) != 0;
}

APIRET TDosTestBackend::Open(const std::string& name, HFILE& handle, ULONG openFlags,
                             ULONG openMode) {
    TDosCall call;
    call.kind = TDosCallKind::Open;
    call.name = name;
    call.openFlags = openFlags;
    call.openMode = openMode;
    if (forward_ != nullptr) {
        call.result = forward_->Open(name, handle, openFlags, openMode);
    } else {
        std::lock_guard lock(mutex_);
        if (openError_ != NO_ERROR) {
            call.result = openError_;
        } else {
            handle = nextHandle_++;
            open_.insert(handle);
        }
    }
    // A failed open records handle 0, not whatever the caller's variable happened to hold.
    call.handle = call.result == NO_ERROR ? handle : 0;
    Record(call);
    return call.result;
}

APIRET TDosTestBackend::Read(HFILE handle, void* buffer, ULONG count, ULONG& actual) {
    TDosCall call;
    call.kind = TDosCallKind::Read;
    call.handle = handle;
    call.count = count;
    // Zeroed first, so a failed read reports no bytes moved and the copy below starts at the
    // buffer's first byte.
    actual = 0;
    bool recording = true;
    if (forward_ != nullptr) {
        call.result = forward_->Read(handle, buffer, count, actual);
        std::lock_guard lock(mutex_);
        recording = recording_;
    } else {
        std::lock_guard lock(mutex_);
        recording = recording_;
        if (!IsOpenHandle(handle)) {
            call.result = EBADF;
        } else if (readError_ != NO_ERROR) {
            call.result = readError_;
        } else {
            auto* out = static_cast<std::uint8_t*>(buffer);
            // A read never waits: with 3 bytes queued and count 10 it moves 3 and succeeds, and
            // with nothing queued it succeeds with 0.
            while (actual < count && !input_.empty()) {
                out[actual++] = input_.front();
                input_.pop_front();
            }
        }
    }
    // Reads are most of the calls: a run of millions of them without a
    // record must not pay for one.
    if (!recording)
        return call.result;
    call.actual = actual;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    call.bytes.assign(p, p + actual);
    Record(call);
    return call.result;
}

APIRET TDosTestBackend::Write(HFILE handle, const void* buffer, ULONG count, ULONG& actual) {
    TDosCall call;
    call.kind = TDosCallKind::Write;
    call.handle = handle;
    call.count = count;
    actual = 0;
    std::function<void(std::size_t)> hook;
    std::size_t writes = 0;
    if (forward_ != nullptr) {
        call.result = forward_->Write(handle, buffer, count, actual);
    } else {
        std::lock_guard lock(mutex_);
        if (!IsOpenHandle(handle))
            call.result = EBADF;
        else if (writeError_ != NO_ERROR)
            call.result = writeError_;
        else
            actual = count;
        // Counted for failed writes too, so the hook gets the call's position, not the bytes
        // delivered. When forwarding, no count is kept and no hook runs.
        writes = ++writes_;
        hook = onWrite_;
    }
    call.actual = actual;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    call.bytes.assign(p, p + actual);
    Record(call);
    if (hook)
        hook(writes);
    return call.result;
}

APIRET TDosTestBackend::Close(HFILE handle) {
    TDosCall call;
    call.kind = TDosCallKind::Close;
    call.handle = handle;
    if (forward_ != nullptr) {
        call.result = forward_->Close(handle);
    } else {
        std::lock_guard lock(mutex_);
        // open_ holds only scripted handles that are not closed yet, so closing the same handle
        // twice gives EBADF the second time.
        call.result = open_.erase(handle) != 0 ? NO_ERROR : EBADF;
    }
    Record(call);
    return call.result;
}

APIRET TDosTestBackend::DevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm,
                                 ULONG parmLen, void* data, ULONG dataLen) {
    TDosCall call;
    call.handle = handle;
    call.function = function;
    // The function number is recorded for every kind; another category or an unlisted serial
    // function becomes OtherIOCtl.
    if (category != IOCTL_ASYNC)
        call.kind = TDosCallKind::OtherIOCtl;
    else if (function == ASYNC_SETMODEMCTRL)
        call.kind = TDosCallKind::SetModemControl;
    else if (function == ASYNC_GETMODEMINPUT)
        call.kind = TDosCallKind::GetModemInput;
    else if (function == ASYNC_GETINQUECOUNT)
        call.kind = TDosCallKind::GetInQueueCount;
    else
        call.kind = TDosCallKind::OtherIOCtl;

    // Taken before the call runs, so a rejected call still shows the masks that were asked for.
    if (call.kind == TDosCallKind::SetModemControl && parm != nullptr && parmLen >= 2) {
        call.onMask = static_cast<const std::uint8_t*>(parm)[0];
        call.offMask = static_cast<const std::uint8_t*>(parm)[1];
    }

    // Also when forwarding: a test counts who polls a real port.
    if (call.kind == TDosCallKind::GetInQueueCount) {
        std::function<void(std::size_t)> hook;
        std::size_t calls = 0;
        {
            std::lock_guard lock(mutex_);
            // Counted and hooked before the answer is built: a hook that queues "AB" at call 3
            // makes that third call report 2 bytes waiting.
            calls = ++queueCounts_;
            hook = onQueueCount_;
        }
        if (hook)
            hook(calls);
    }

    if (forward_ != nullptr) {
        call.result = forward_->DevIOCtl(handle, category, function, parm, parmLen, data, dataLen);
    } else {
        std::lock_guard lock(mutex_);
        // Like the real port: a failed call reports the lines low.
        if (call.kind == TDosCallKind::GetModemInput && data != nullptr && dataLen >= 1)
            *static_cast<std::uint8_t*>(data) = 0;
        if (!IsOpenHandle(handle)) {
            call.result = EBADF;
        } else {
            switch (call.kind) {
            case TDosCallKind::SetModemControl:
                // The scripted port ties no input line to DTR or RTS; setting them only clears the
                // error word.
                if (parm == nullptr || parmLen < 2)
                    call.result = EINVAL;
                else if (data != nullptr && dataLen >= 2)
                    std::memset(data, 0, 2);
                break;
            case TDosCallKind::GetModemInput:
                if (data == nullptr || dataLen < 1) {
                    call.result = EINVAL;
                } else {
                    std::uint8_t lines = 0;
                    if (cts_)
                        lines |= MODEMINPUT_CTS;
                    if (dsr_)
                        lines |= MODEMINPUT_DSR;
                    *static_cast<std::uint8_t*>(data) = lines;
                }
                break;
            case TDosCallKind::GetInQueueCount:
                if (data == nullptr || dataLen < 4) {
                    call.result = EINVAL;
                } else {
                    // Clamped to the 16-bit field: 70000 queued bytes report 65535. The queue size
                    // is always 4096, however much is queued.
                    const std::uint16_t count =
                        static_cast<std::uint16_t>(input_.size() > 0xFFFF ? 0xFFFF : input_.size());
                    const std::uint16_t size = 4096;
                    std::memcpy(data, &count, 2);
                    std::memcpy(static_cast<std::uint8_t*>(data) + 2, &size, 2);
                }
                break;
            default:
                call.result = EINVAL;
                break;
            }
        }
    }

    // Read back from what the backend wrote, so forwarded answers are recorded as well as scripted
    // ones.
    if (call.result == NO_ERROR && data != nullptr) {
        if (call.kind == TDosCallKind::GetModemInput && dataLen >= 1)
            call.lines = *static_cast<const std::uint8_t*>(data);
        if (call.kind == TDosCallKind::GetInQueueCount && dataLen >= 4) {
            std::uint16_t count = 0;
            std::memcpy(&count, data, 2);
            call.waiting = count;
        }
    }
    Record(call);
    return call.result;
}

void TDosTestBackend::HoldSleepsOf(ULONG ms) {
    std::lock_guard lock(mutex_);
    // One length is held at a time; a new call replaces the length held before.
    holdMs_ = ms;
}

void TDosTestBackend::ReleaseSleeps() {
    std::lock_guard lock(mutex_);
    holdMs_ = 0;
    // With holdMs_ at 0 the predicate of every held sleep is true, so all of them wake.
    released_.notify_all();
}

std::size_t TDosTestBackend::SleepsHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void TDosTestBackend::RecordSleep(ULONG ms) {
    TDosCall call;
    call.kind = TDosCallKind::Sleep;
    call.ms = ms;
    Record(call);
}

void TDosTestBackend::Sleep(ULONG ms) {
    // Recorded before it may block, so once SleepsHeld counts it, the sleep is already in the
    // record.
    RecordSleep(ms);
    if (forward_ != nullptr)
        forward_->Sleep(ms);
    else
        PassOrHold(ms, {}); // an empty token never stops
}

void TDosTestBackend::SleepBreakable(ULONG ms, std::stop_token stop) {
    // Recorded like a plain sleep: the time asked for is what counts.
    RecordSleep(ms);
    if (forward_ != nullptr)
        forward_->SleepBreakable(ms, std::move(stop));
    else
        PassOrHold(ms, std::move(stop));
}

void TDosTestBackend::PassOrHold(ULONG ms, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Scripted time passes at once. Not even a yield: on a loaded machine a
    // yield hands the processor to the other threads' turns, so a scripted
    // poll cost many times the real 1 ms it stands for.
    if (holdMs_ == 0 || ms != holdMs_)
        return;
    // Raised under the lock that the wait releases atomically, so a test that sees SleepsHeld at 1
    // and calls ReleaseSleeps cannot miss the waiter.
    ++held_;
    // Ends when the length is no longer held or when stop is requested; an empty token never
    // requests stop.
    released_.wait(lock, stop, [&] { return holdMs_ != ms; });
    --held_;
}
