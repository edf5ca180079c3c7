#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

// The file, device and sleep services the modem link was written against:
// DosOpen, DosRead, DosWrite, DosClose, DosDevIOCtl (serial category only) and
// DosSleep, plus a sleep that a stop request cuts short. They keep their
// flags, packets and masks; what stands behind them is a backend, POSIX by
// default, which tests can swap for a scripted one.

using APIRET = std::uint32_t;
using HFILE = std::int32_t;
using ULONG = std::uint32_t;

constexpr APIRET NO_ERROR = 0;

// Open flags and modes used by the port.
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;

// The asynchronous serial device category and its functions.
constexpr ULONG IOCTL_ASYNC = 0x01;
constexpr ULONG ASYNC_SETMODEMCTRL = 0x46;  // parm: on mask, off mask; data: error word
constexpr ULONG ASYNC_GETMODEMINPUT = 0x67; // data: 1 byte, CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80
constexpr ULONG ASYNC_GETINQUECOUNT = 0x68; // data: 16-bit count, 16-bit queue size

// Bits of the set-modem-control masks.
constexpr std::uint8_t MODEMCTRL_DTR = 0x01;
constexpr std::uint8_t MODEMCTRL_RTS = 0x02;

// Bits of the modem-input byte.
constexpr std::uint8_t MODEMINPUT_CTS = 0x10;
constexpr std::uint8_t MODEMINPUT_DSR = 0x20;
constexpr std::uint8_t MODEMINPUT_RI = 0x40;
constexpr std::uint8_t MODEMINPUT_DCD = 0x80;

// What stands behind the Dos calls. Error results are errno values.
class TDosBackend {
public:
    virtual ~TDosBackend() = default;
    virtual APIRET Open(const std::string& name, HFILE& handle, ULONG openFlags,
                        ULONG openMode) = 0;
    virtual APIRET Read(HFILE handle, void* buffer, ULONG count, ULONG& actual) = 0;
    virtual APIRET Write(HFILE handle, const void* buffer, ULONG count, ULONG& actual) = 0;
    virtual APIRET Close(HFILE handle) = 0;
    virtual APIRET DevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen,
                            void* data, ULONG dataLen) = 0;
    virtual void Sleep(ULONG ms) = 0;
    // A sleep that ends early, at once, when stop is requested (also when it
    // was requested before the sleep began).
    virtual void SleepBreakable(ULONG ms, std::stop_token stop) = 0;
};

// The real one: devices through POSIX, sleeps through the clock.
TDosBackend& PosixDosBackend();

// Installs a backend (nullptr: the POSIX one) and returns the one it replaces.
// Swap only while no other thread uses the Dos calls.
TDosBackend* SetDosBackend(TDosBackend* backend);

// Installs a backend for the life of the scope.
class TDosBackendScope {
public:
    explicit TDosBackendScope(TDosBackend& backend) : previous_(SetDosBackend(&backend)) {}
    ~TDosBackendScope() { SetDosBackend(previous_); }
    TDosBackendScope(const TDosBackendScope&) = delete;
    TDosBackendScope& operator=(const TDosBackendScope&) = delete;

private:
    TDosBackend* previous_;
};

// The device path of a name "COMn" (n 0 to 255): $QARNITH2_COMn when set,
// otherwise /dev/ttyS(n-1). Empty when the name maps to nothing.
std::string ComDevicePath(const std::string& name);

// DosOpen of a COM device opens only a terminal, and leaves it non-blocking:
// a write that cannot go at once fails with EAGAIN, never waits. A handle of
// 0 or below is "not open" to every call: EBADF, and no system call is made.
APIRET DosOpen(const char* fileName, HFILE* handle, ULONG* action, ULONG fileSize, ULONG attribute,
               ULONG openFlags, ULONG openMode, void* extendedAttributes);
APIRET DosRead(HFILE handle, void* buffer, ULONG count, ULONG* actual);
APIRET DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* actual);
APIRET DosClose(HFILE handle);
APIRET DosDevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen,
                   ULONG* parmLenInOut, void* data, ULONG dataLen, ULONG* dataLenInOut);
// Never ends before ms have passed, less at most the lateness (up to 1 ms)
// of the thread's previous sleep of the same length: so 1 ms polls keep
// their cadence, while a pause after some work still lasts in full.
APIRET DosSleep(ULONG ms);
// DosSleep that a stop request cuts short: a waiting thread need not sit out
// its pause before it notices the request.
APIRET DosSleepBreakable(ULONG ms, std::stop_token stop);
