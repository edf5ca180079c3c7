#pragma once

// The far side of a serial line, driven by the test itself rather than by
// the modem simulator: the master of a fresh pseudo-terminal whose slave
// keeps the kernel's defaults (software flow control on, as a real port
// comes up), and a slave descriptor of our own. That one keeps the line and
// its settings alive between the dialer's opens, and lets the test fill the
// line's output as a modem would by not reading.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Waiting is on conditions; this only ends a wait that a fault made endless.
constexpr int FarSideGivingUpMs = 30000;

class TPtyFarSide {
public:
    static constexpr char XOFF = 0x13;
    static constexpr char XON = 0x11;

    TPtyFarSide() {
        // No termios call on the master: on Linux those act on the slave, and
        // its defaults are the point.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ < 0)
            return;
        char name[PATH_MAX] = {};
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        slavePath_ = name;
        own_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }

    ~TPtyFarSide() {
        StopRescue();
        if (own_ >= 0)
            ::close(own_);
        if (master_ >= 0)
            ::close(master_);
    }

    TPtyFarSide(const TPtyFarSide&) = delete;
    TPtyFarSide& operator=(const TPtyFarSide&) = delete;

    bool Ok() const { return master_ >= 0 && own_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }
    // Our own descriptor of the dialer's end of the line.
    int OwnSlave() const { return own_; }

    // Sends bytes to the dialer as the modem would.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        return WaitFor([&] {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            return done == bytes.size();
        });
    }

    // Sends XOFF, and one byte after it so that the test can see when the
    // line has dealt with it: input is handled in order, so once that byte
    // can be read, the XOFF has been taken, as data or as a stop.
    bool SendXoff() {
        return Send(std::string(1, XOFF) + "!") && WaitFor([&] { return InputWaiting() > 0; });
    }

    // Everything the dialer sent so far, read from the line.
    std::string Received() {
        Drain();
        std::lock_guard lock(mutex_);
        return received_;
    }

    bool WaitForReceived(const std::string& bytes) {
        return WaitFor([&] { return Received().find(bytes) != std::string::npos; });
    }

    // Bytes the line holds for the dialer to read.
    int InputWaiting() const {
        int n = 0;
        return ::ioctl(own_, FIONREAD, &n) == 0 ? n : -1;
    }

    // Stops reading and writes from our own descriptor until the line takes
    // no more. The kernel moves bytes on to the master's read buffer behind
    // our back, which makes room again, so filling goes on until that buffer
    // holds bytes and has stopped growing.
    bool FillOutput() {
        const std::string chunk(4096, 'x');
        int lastTaken = -1;
        return WaitFor([&] {
            while (::write(own_, chunk.data(), chunk.size()) > 0) {
            }
            if (errno != EAGAIN)
                return false;
            int taken = 0;
            ::ioctl(master_, FIONREAD, &taken);
            const bool settled = taken > 0 && taken == lastTaken;
            lastTaken = taken;
            return settled;
        });
    }

    // Frees whatever a fault has left stuck on the line, so that a failed
    // test can still end: reads everything and sends XON, over and over,
    // until the object is destroyed.
    void StartRescue() {
        if (rescue_.joinable())
            return;
        rescuing_ = true;
        rescue_ = std::thread([this] {
            while (rescuing_) {
                Drain();
                [[maybe_unused]] const ssize_t n = ::write(master_, &XON, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    // Polls pred until it holds; false when the safety net ran out.
    static bool WaitFor(const std::function<bool()>& pred) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(FarSideGivingUpMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    void Drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return;
            std::lock_guard lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void StopRescue() {
        rescuing_ = false;
        if (rescue_.joinable())
            rescue_.join();
    }

    int master_ = -1;
    int own_ = -1;
    std::string slavePath_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> rescuing_{false};
    std::thread rescue_;
};

// Runs fn on a thread of its own and waits for it to end. When a stuck line
// keeps it from ending, the far side frees the line so that the thread can
// be joined, and the result is false.
inline bool EndsByItself(TPtyFarSide& far, const std::function<void()>& fn) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread([&] {
        fn();
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    bool byItself = false;
    {
        std::unique_lock lock(mutex);
        byItself = ended.wait_for(lock, std::chrono::milliseconds(FarSideGivingUpMs),
                                  [&] { return done; });
    }
    if (!byItself)
        far.StartRescue();
    thread.join();
    return byItself;
}
