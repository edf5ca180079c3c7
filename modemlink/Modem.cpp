#include "Modem.h"

#include "DosCalls.h"
#include "ShortString.h"

#include <cerrno>

void TModem::Open() {
    if (Handle > 0)
        return;
    HFILE handle = 0;
    ULONG action = 0;
    // Open the existing device read/write, deny-none.
    const APIRET rc = DosOpen(PortName.c_str(), &handle, &action, 0, 0, 0x0001, 0x0042, nullptr);
    Handle = rc == NO_ERROR ? handle : -static_cast<std::int32_t>(rc);
    if (Handle < 0)
        throw ECommNotOpened(CutShortString("Can not open " + PortName));
    RaiseDTR();
}

void TModem::Close() {
    if (Handle <= 0)
        return;
    DosSleep(100);
    DropDTR();
    DosSleep(100);
    DosClose(Handle);
    Handle = -1;
}

namespace {

void SetModemControl(std::int32_t handle, std::uint8_t onMask, std::uint8_t offMask) {
    std::uint8_t parm[2] = {onMask, offMask};
    std::uint8_t error[2] = {0, 0};
    DosDevIOCtl(handle, IOCTL_ASYNC, ASYNC_SETMODEMCTRL, parm, sizeof parm, nullptr, error,
                sizeof error, nullptr);
}

} // namespace

void TModem::RaiseDTRRTS() {
    SetModemControl(Handle, 0x03, 0xFF);
}

void TModem::RaiseDTR() {
    SetModemControl(Handle, 0x01, 0xFF);
}

void TModem::DropDTR() {
    SetModemControl(Handle, 0x00, 0xFE);
}

bool TModem::ModemInput(std::uint8_t mask) {
    // A failed call leaves the byte at 0: the lines then read as low.
    std::uint8_t lines = 0;
    DosDevIOCtl(Handle, IOCTL_ASYNC, ASYNC_GETMODEMINPUT, nullptr, 0, nullptr, &lines, sizeof lines,
                nullptr);
    return (lines & mask) != 0;
}

std::uint16_t TModem::InQueueCount() {
    std::uint16_t queue[2] = {0, 0};
    if (DosDevIOCtl(Handle, IOCTL_ASYNC, ASYNC_GETINQUECOUNT, nullptr, 0, nullptr, queue,
                    sizeof queue, nullptr) != NO_ERROR)
        return 0;
    return queue[0];
}

void TModem::WaitCTS(std::int16_t tries) {
    RaiseDTRRTS();
    for (std::int32_t poll = 1; poll <= tries; ++poll) {
        if (ModemInput(static_cast<std::uint8_t>(CTSMask)))
            return;
        DosSleep(1);
    }
    throw ECommNoCTS();
}

void TModem::PurgeInput() {
    const std::uint16_t n = InQueueCount();
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint8_t c = 0;
        ULONG actual = 0;
        DosRead(Handle, &c, 1, &actual);
    }
}

std::uint8_t TModem::ReadChar() {
    std::uint8_t c = 0;
    ULONG actual = 0;
    if (DosRead(Handle, &c, 1, &actual) != NO_ERROR || actual < 1)
        throw ECommReadError("Read error");
    return c;
}

namespace {

// One byte, waiting for room like for CTS. The port is non-blocking, so that
// an XOFF or a modem that stops reading never freezes us; a write it cannot
// queue at once (EAGAIN: the line stalled, or a USB modem's write buffers
// all taken by the bytes before) is back-pressure, not a failure, and the
// byte would be lost if it were not tried again. Returns the result of the
// write that settled it.
APIRET WriteWithRoom(std::int32_t handle, std::uint8_t c, std::int16_t tries,
                     const std::function<void()>& betweenTries, ULONG& actual) {
    for (std::int32_t attempt = 1; attempt <= tries; ++attempt) {
        actual = 0;
        const APIRET rc = DosWrite(handle, &c, 1, &actual);
        if (rc != static_cast<APIRET>(EAGAIN))
            return rc;
        DosSleep(1);
        if (betweenTries)
            betweenTries();
    }
    throw ECommNoCTS();
}

} // namespace

void TModem::WriteChar(std::uint8_t c, std::int16_t tries,
                       const std::function<void()>& betweenTries) {
    ULONG actual = 0;
    WriteWithRoom(Handle, c, tries, betweenTries, actual);
}

void TModem::SendString(const std::string& s) {
    if (!IsOpen())
        return;
    try {
        if (!ModemInput(static_cast<std::uint8_t>(DSRMask)))
            throw Exception("No DSR");
        for (const char ch : s) {
            WaitCTS(100);
            const auto c = static_cast<std::uint8_t>(ch);
            ULONG actual = 0;
            if (WriteWithRoom(Handle, c, 100, {}, actual) != NO_ERROR || actual != 1)
                throw Exception("Cannot write");
        }
    } catch (const Exception& e) {
        throw Exception(CutShortString("Modem not ready : " + e.Message()));
    }
}

void ModemUnitInit() {}
