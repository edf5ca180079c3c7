#include "SignalWatch.h"

#include "Exception.h"
#include "TApplication.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int WatchedSignals[] = {SIGTERM, SIGINT, SIGHUP};
int wakePipe[2] = {-1, -1};
// Nothing to save yet: a signal ends the process on the spot.
volatile sig_atomic_t endAtOnce = 0;

// Async-signal-safe: one write, errno left as the interrupted code had it.
void OnSignal(int) {
    // Straight to the kernel: no exit handler or buffer flush may run in a
    // handler that can interrupt them, and there is nothing to write.
    if (endAtOnce)
        ::syscall(SYS_exit_group, 0);
    const int saved = errno;
    const char byte = 1;
    (void)!::write(wakePipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void TSignalWatch::EndAtOnceOnSignal() {
    endAtOnce = 1;
    InstallHandlers();
}

void TSignalWatch::CatchSignals() {
    endAtOnce = 0;
    InstallHandlers();
}

void TSignalWatch::InstallHandlers() {
    if (wakePipe[0] >= 0)
        return;
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("Cannot watch for signals. ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : WatchedSignals)
        ::sigaction(signal, &action, nullptr);
    // A write to a connection whose far end is gone (the X server that went
    // away) must fail with EPIPE, which the platform turns into an orderly
    // end, rather than kill the program before it has hung up and saved.
    ::signal(SIGPIPE, SIG_IGN);
}

TSignalWatch::TSignalWatch(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    CatchSignals();
    // Level-triggered: a byte written before the watch existed fires it at
    // the first turn of the loop.
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char drain[64];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
        GuardedCall(onSignal_);
    });
}

TSignalWatch::~TSignalWatch() {
    // The handlers and the pipe stay: between the program's watch and the
    // last-resort box's, and in the last moments of the process, a signal
    // must neither kill it nor be lost.
    delete notifier_;
}
