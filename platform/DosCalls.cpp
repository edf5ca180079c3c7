#include "DosCalls.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Raw line: no echo, no canonical input, no CR/LF translation, no signals,
// 8-bit clean, reads return at once. No software flow control either: the
// modem's answers and voice data are binary, and a stray XOFF byte would
// otherwise stop all output for good. Speed, parity, stop bits and hardware
// flow control stay as configured. CLOCAL because a modem in command mode
// keeps DCD low, and without it the line would hang up on us. Fails with the
// errno of a descriptor that is no terminal.
int MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return errno;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return errno;
    return 0;
}

bool NoModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

bool DeviceGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

class TPosixDosBackend : public TDosBackend {
public:
    APIRET Open(const std::string& name, HFILE& handle, ULONG openFlags, ULONG openMode) override {
        handle = 0;
        const std::string path = ComDevicePath(name);
        if (path.empty())
            return ENOENT;
        // Devices are only ever opened, never created.
        if ((openFlags & 0x0F) != OPEN_ACTION_OPEN_IF_EXISTS)
            return EINVAL;
        int access = O_RDWR;
        switch (openMode & 0x07) {
        case OPEN_ACCESS_READONLY:
            access = O_RDONLY;
            break;
        case OPEN_ACCESS_WRITEONLY:
            access = O_WRONLY;
            break;
        case OPEN_ACCESS_READWRITE:
            access = O_RDWR;
            break;
        default:
            return EINVAL;
        }
        // Non-blocking for good: the open would otherwise wait for carrier
        // on a real port (or for a writer on a FIFO), and a write for room
        // on a line the modem has stopped. A byte that cannot go at once
        // fails with EAGAIN, and the caller waits for room in polls it can
        // give up or be stopped in.
        int fd = ::open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return static_cast<APIRET>(errno);
        if (fd == 0) {
            // Handle 0 means "never opened" to the port; keep clear of it.
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
            ::close(fd);
            if (moved < 0)
                return static_cast<APIRET>(errno);
            fd = moved;
        }
        // Only a terminal is a serial port: a file, /dev/null or a FIFO would
        // take the commands and never answer.
        if (const int err = MakeRaw(fd); err != 0) {
            ::close(fd);
            return static_cast<APIRET>(err);
        }
        handle = fd;
        return NO_ERROR;
    }

    APIRET Read(HFILE handle, void* buffer, ULONG count, ULONG& actual) override {
        actual = 0;
        for (;;) {
            const ssize_t n = ::read(handle, buffer, count);
            if (n >= 0) {
                actual = static_cast<ULONG>(n);
                return NO_ERROR;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return NO_ERROR;
            if (errno != EINTR)
                return static_cast<APIRET>(errno);
        }
    }

    APIRET Write(HFILE handle, const void* buffer, ULONG count, ULONG& actual) override {
        actual = 0;
        for (;;) {
            const ssize_t n = ::write(handle, buffer, count);
            if (n >= 0) {
                actual = static_cast<ULONG>(n);
                return NO_ERROR;
            }
            // EAGAIN too: a line that cannot take the bytes now (XOFF, CTS
            // low, full buffer) fails the write instead of holding it up;
            // waiting for room is the caller's business.
            if (errno != EINTR)
                return static_cast<APIRET>(errno);
        }
    }

    APIRET Close(HFILE handle) override {
        return ::close(handle) == 0 ? NO_ERROR : static_cast<APIRET>(errno);
    }

    APIRET DevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen,
                    void* data, ULONG dataLen) override {
        if (category != IOCTL_ASYNC)
            return EINVAL;
        switch (function) {
        case ASYNC_SETMODEMCTRL:
            return SetModemControl(handle, parm, parmLen, data, dataLen);
        case ASYNC_GETMODEMINPUT:
            return GetModemInput(handle, data, dataLen);
        case ASYNC_GETINQUECOUNT:
            return GetInQueueCount(handle, data, dataLen);
        default:
            return EINVAL;
        }
    }

    void Sleep(ULONG ms) override {
        // A polling loop sleeps the same short time again and again, and
        // every sleep wakes a little late. That lateness is taken off the
        // next sleep of the same length, so it does not add up over the
        // polls. Only the lateness, and at most 1 ms of it: the work between
        // two sleeps, and sleeps of another length, never shorten a sleep,
        // so a pause lasts what it asked for.
        using Clock = std::chrono::steady_clock;
        struct TLast {
            ULONG ms = 0;
            Clock::duration late{};
        };
        thread_local TLast last;
        const Clock::time_point now = Clock::now();
        Clock::duration catchUp{};
        if (last.ms == ms)
            catchUp = std::min<Clock::duration>(last.late, std::chrono::milliseconds(1));
        const Clock::time_point due = now + std::chrono::milliseconds(ms) - catchUp;
        std::this_thread::sleep_until(due);
        last.ms = ms;
        last.late = std::max(Clock::now() - due, Clock::duration::zero());
    }

    void SleepBreakable(ULONG ms, std::stop_token stop) override {
        // Nothing is ever notified but the stop: the wait ends by the clock or
        // by the stop request, whichever comes first.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    }

private:
    static APIRET SetModemControl(HFILE handle, void* parm, ULONG parmLen, void* data,
                                  ULONG dataLen) {
        if (parm == nullptr || parmLen < 2)
            return EINVAL;
        const auto* masks = static_cast<const std::uint8_t*>(parm);
        if (data != nullptr && dataLen >= 2)
            std::memset(data, 0, 2); // no communication errors to report
        int on = 0;
        int off = 0;
        if (masks[0] & MODEMCTRL_DTR)
            on |= TIOCM_DTR;
        if (masks[0] & MODEMCTRL_RTS)
            on |= TIOCM_RTS;
        if (!(masks[1] & MODEMCTRL_DTR))
            off |= TIOCM_DTR;
        if (!(masks[1] & MODEMCTRL_RTS))
            off |= TIOCM_RTS;
        APIRET rc = NO_ERROR;
        if (on != 0 && ioctl(handle, TIOCMBIS, &on) != 0)
            rc = static_cast<APIRET>(errno);
        if (off != 0 && ioctl(handle, TIOCMBIC, &off) != 0)
            rc = static_cast<APIRET>(errno);
        return rc;
    }

    static APIRET GetModemInput(HFILE handle, void* data, ULONG dataLen) {
        if (data == nullptr || dataLen < 1)
            return EINVAL;
        auto* out = static_cast<std::uint8_t*>(data);
        *out = 0;
        int lines = 0;
        if (ioctl(handle, TIOCMGET, &lines) != 0) {
            const int err = errno;
            // A pseudo-terminal or network bridge has no modem lines: while it
            // is open, the modem on the other side counts as ready.
            if (NoModemLines(err)) {
                *out = MODEMINPUT_CTS | MODEMINPUT_DSR;
                return NO_ERROR;
            }
            return static_cast<APIRET>(err);
        }
        if (lines & TIOCM_CTS)
            *out |= MODEMINPUT_CTS;
        if (lines & TIOCM_DSR)
            *out |= MODEMINPUT_DSR;
        if (lines & TIOCM_RI)
            *out |= MODEMINPUT_RI;
        if (lines & TIOCM_CD)
            *out |= MODEMINPUT_DCD;
        return NO_ERROR;
    }

    static APIRET GetInQueueCount(HFILE handle, void* data, ULONG dataLen) {
        if (data == nullptr || dataLen < 4)
            return EINVAL;
        auto* out = static_cast<std::uint8_t*>(data);
        int waiting = 0;
        if (ioctl(handle, FIONREAD, &waiting) != 0) {
            const int err = errno;
            if (!DeviceGone(err))
                return static_cast<APIRET>(err);
            // A vanished device reports one byte, so that the reader's next
            // read fails and its wait ends with the read error instead of
            // polling a dead line forever.
            waiting = 1;
        }
        if (waiting < 0)
            waiting = 0;
        if (waiting > 0xFFFF)
            waiting = 0xFFFF;
        const std::uint16_t count = static_cast<std::uint16_t>(waiting);
        const std::uint16_t size = 4096;
        std::memcpy(out, &count, 2);
        std::memcpy(out + 2, &size, 2);
        return NO_ERROR;
    }
};

TPosixDosBackend posixBackend;
std::atomic<TDosBackend*> currentBackend{&posixBackend};

TDosBackend& Backend() {
    return *currentBackend.load(std::memory_order_acquire);
}

} // namespace

TDosBackend& PosixDosBackend() {
    return posixBackend;
}

TDosBackend* SetDosBackend(TDosBackend* backend) {
    return currentBackend.exchange(backend != nullptr ? backend : &posixBackend,
                                   std::memory_order_acq_rel);
}

std::string ComDevicePath(const std::string& name) {
    if (name.size() < 4 || name.size() > 6)
        return {};
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return {};
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return {};
        number = number * 10 + (name[i] - '0');
    }
    // One spelling per port: no leading zeros.
    if (number > 255 || (name[3] == '0' && name.size() > 4))
        return {};
    const std::string variable = "QARNITH2_COM" + std::to_string(number);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0')
        return value;
    if (number == 0)
        return {};
    return "/dev/ttyS" + std::to_string(number - 1);
}

APIRET DosOpen(const char* fileName, HFILE* handle, ULONG* action, ULONG /*fileSize*/,
               ULONG /*attribute*/, ULONG openFlags, ULONG openMode, void* /*extendedAttributes*/) {
    if (fileName == nullptr || handle == nullptr)
        return EINVAL;
    HFILE h = 0;
    const APIRET rc = Backend().Open(fileName, h, openFlags, openMode);
    if (rc == NO_ERROR) {
        *handle = h;
        if (action != nullptr)
            *action = 1; // the file existed
    }
    return rc;
}

namespace {

// A port that was never opened holds 0, a closed or failed one a negative
// value; none of them is ours, and 0 would be standard input. They are
// turned away here, so that no backend ever sees them.
bool NotOpen(HFILE handle) {
    return handle <= 0;
}

} // namespace

APIRET DosRead(HFILE handle, void* buffer, ULONG count, ULONG* actual) {
    if (actual != nullptr)
        *actual = 0;
    if (NotOpen(handle))
        return EBADF;
    ULONG n = 0;
    const APIRET rc = Backend().Read(handle, buffer, count, n);
    if (actual != nullptr)
        *actual = n;
    return rc;
}

APIRET DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* actual) {
    if (actual != nullptr)
        *actual = 0;
    if (NotOpen(handle))
        return EBADF;
    ULONG n = 0;
    const APIRET rc = Backend().Write(handle, buffer, count, n);
    if (actual != nullptr)
        *actual = n;
    return rc;
}

APIRET DosClose(HFILE handle) {
    if (NotOpen(handle))
        return EBADF;
    return Backend().Close(handle);
}

APIRET DosDevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen,
                   ULONG* parmLenInOut, void* data, ULONG dataLen, ULONG* dataLenInOut) {
    if (NotOpen(handle))
        return EBADF;
    const APIRET rc = Backend().DevIOCtl(handle, category, function, parm, parmLen, data, dataLen);
    if (parmLenInOut != nullptr)
        *parmLenInOut = parmLen;
    if (dataLenInOut != nullptr)
        *dataLenInOut = dataLen;
    return rc;
}

APIRET DosSleep(ULONG ms) {
    Backend().Sleep(ms);
    return NO_ERROR;
}

APIRET DosSleepBreakable(ULONG ms, std::stop_token stop) {
    Backend().SleepBreakable(ms, std::move(stop));
    return NO_ERROR;
}
