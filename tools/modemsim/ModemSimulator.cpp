/*
 * Simulates a modem on a pseudo-terminal. Start opens the pair, keeps the slave path for the
 * program under test and runs a thread that polls the master. Bytes the dialer writes are
 * recorded, optionally echoed and split into CR-ended commands, each answered by the first
 * matching rule or by the default answer. Answers become timed pending chunks that are written
 * once due, and a self-pipe wakes the thread whenever the queue, the ring timer or the stop flag
 * changes. All state is guarded by mutex_, and changed_ lets callers wait for received bytes or
 * for an empty queue.
 */
#include "ModemSimulator.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace modemsim {

// Word("OK") gives one piece "\r\nOK\r\n" with no pause.
Answer Word(const std::string& word) {
    return {Piece{0, "\r\n" + word + "\r\n"}};
}

// An empty answer queues nothing, but it still counts as the reply to a command.
Answer Silence() {
    return {};
}

Answer Raw(const std::string& bytes) {
    return {Piece{0, bytes}};
}

namespace {

// VMIN and VTIME at 0 make a read return at once even when nothing is there. If tcgetattr fails,
// the descriptor is left as it is.
void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Each byte a piece of its own; the first keeps the piece's own pause.
Answer OneBytePerPiece(const Answer& answer, int pauseMs) {
    // With pauseMs 5, the piece {0, "OK"} becomes {0, "O"} and {5, "K"}.
    Answer out;
    for (const Piece& p : answer) {
        if (p.bytes.empty())
            out.push_back(p); // a pause alone stays one
        for (std::size_t k = 0; k < p.bytes.size(); ++k)
            out.push_back(Piece{k == 0 ? p.pauseMs : pauseMs, p.bytes.substr(k, 1)});
    }
    return out;
}

// A "!" in a dial string flashes the hook (the dialer's ATX3D!).
bool IsHookFlash(const std::string& command) {
    // "ATX3D!" is a flash, but "ATH!" is not (no D after AT) and neither is "AT!D" (the '!' comes
    // before the D). The letters AT are matched in either case.
    if (command.size() < 2 || std::toupper(static_cast<unsigned char>(command[0])) != 'A' ||
        std::toupper(static_cast<unsigned char>(command[1])) != 'T')
        return false;
    const std::size_t dial = command.find_first_of("Dd", 2);
    return dial != std::string::npos && command.find('!', dial) != std::string::npos;
}

// Setting fd to -1 makes a second call do nothing, so a failed Start followed by Stop never closes
// a descriptor twice.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

ModemSimulator::ModemSimulator() : defaultAnswer_(Word("OK")) {}

// Stop joins the thread before the members it uses are destroyed.
ModemSimulator::~ModemSimulator() {
    Stop();
}

bool ModemSimulator::Start() {
    std::lock_guard lock(mutex_);
    // A second Start keeps the running pseudo-terminal and its slave path.
    if (running_)
        return true;
    // O_CLOEXEC closes these descriptors in any child that calls exec, so a forked program under
    // test does not inherit the master.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return false;
    char name[PATH_MAX] = {};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        // On failure slavePath_ keeps its earlier value.
        CloseFd(master_);
        return false;
    }
    slavePath_ = name;
    // Both ends raw: a cooked slave would echo our words back to us before
    // the dialer has opened it, and a cooked master would translate CR.
    MakeRaw(master_);
    // Holding the slave open keeps the master readable while the dialer has
    // the port closed (otherwise the master reports a hang-up on every poll).
    slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeeper_ >= 0)
        MakeRaw(slaveKeeper_);
    // A non-blocking master lets Run's read loop end when no data is left, and makes a write on a
    // full line fail with EAGAIN instead of blocking while mutex_ is held.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(slaveKeeper_);
        CloseFd(master_);
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    stop_ = false;
    running_ = true;
    // The first ring is due one interval after start. While ringEveryMs_ is 0, Run ignores
    // nextRing_.
    nextRing_ = Clock::now() + std::chrono::milliseconds(ringEveryMs_);
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Wake takes mutex_ itself, so it is called only after the lock above is released. The join also
// runs without the lock, because Run takes it on every pass. Descriptors are closed only after the
// thread has ended, so it never polls a closed one.
void ModemSimulator::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        stop_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    CloseFd(master_);
    CloseFd(slaveKeeper_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
    pending_.clear();
    running_ = false;
    // Wakes waiters such as WaitForSent, since the queue is now empty.
    changed_.notify_all();
}

bool ModemSimulator::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string ModemSimulator::SlavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
}

void ModemSimulator::SetEcho(bool on) {
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void ModemSimulator::SetFlashMs(int ms) {
    std::lock_guard lock(mutex_);
    flashMs_ = std::max(0, ms);
}

void ModemSimulator::SetEchoAfterAnswer(bool on) {
    std::lock_guard lock(mutex_);
    echoAfterAnswer_ = on;
}

// Rules are tried in order, and the first hit wins. A rule with the same text and match only has
// its answer replaced and keeps its place. So a prefix rule "AT" added before an exact "ATZ"
// shadows it.
void ModemSimulator::SetRule(const std::string& text, Answer answer, Match match) {
    std::lock_guard lock(mutex_);
    for (Rule& r : rules_) {
        if (r.byText && r.text == text && r.match == match) {
            r.answer = std::move(answer);
            return;
        }
    }
    Rule rule;
    rule.text = text;
    rule.match = match;
    rule.byText = true;
    rule.answer = std::move(answer);
    rules_.push_back(std::move(rule));
}

// Predicate rules are always appended, never replaced.
void ModemSimulator::SetRule(std::function<bool(const std::string&)> predicate, Answer answer) {
    std::lock_guard lock(mutex_);
    Rule rule;
    rule.predicate = std::move(predicate);
    rule.answer = std::move(answer);
    rules_.push_back(std::move(rule));
}

void ModemSimulator::ClearRules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

void ModemSimulator::SetDefaultAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = std::move(answer);
}

// A pause of 0 turns splitting off; negative values become 0.
void ModemSimulator::SetSplitAnswers(int pauseMs) {
    std::lock_guard lock(mutex_);
    splitMs_ = std::max(0, pauseMs);
}

void ModemSimulator::SendRing() {
    SendRaw("\r\nRING\r\n");
}

// Wakes the thread so the poll timeout is recomputed at once. An interval of 0 stops the rings.
void ModemSimulator::SetRingEvery(int intervalMs) {
    {
        std::lock_guard lock(mutex_);
        ringEveryMs_ = std::max(0, intervalMs);
        nextRing_ = Clock::now() + std::chrono::milliseconds(ringEveryMs_);
    }
    Wake();
}

void ModemSimulator::SendRaw(const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        // Queued for now, but behind anything still waiting, because Queue starts no earlier than
        // lastDue_.
        Queue(Raw(bytes), Clock::now());
    }
    Wake();
}

std::string ModemSimulator::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> ModemSimulator::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void ModemSimulator::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    commands_.clear();
}

// The predicate is checked before waiting, so bytes already in received_ (cleared only by
// ClearReceived) return true at once.
bool ModemSimulator::WaitForReceived(const std::string& bytes, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return received_.find(bytes) != std::string::npos; });
}

// Also returns true at once when nothing was ever queued.
bool ModemSimulator::WaitForSent(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pending_.empty(); });
}

void ModemSimulator::SetCommandLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

// The pipe is non-blocking. If it is full, the write fails, but poll already sees the pipe as
// readable. After Stop, wakeWrite_ is -1 and nothing is written.
void ModemSimulator::Wake() {
    std::lock_guard lock(mutex_);
    if (wakeWrite_ >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &c, 1);
    }
}

// Called with mutex_ held. Example: with lastDue_ at t+100, the answer {50, "A"}, {0, "B"} queued
// at t makes both due at t+150, and they merge into one chunk "AB".
void ModemSimulator::Queue(const Answer& answer, Clock::time_point at) {
    // Output leaves in the order it was queued; a pause delays everything after it.
    Clock::time_point due = std::max(at, lastDue_);
    for (const Piece& p : answer) {
        due += std::chrono::milliseconds(std::max(0, p.pauseMs));
        if (p.bytes.empty())
            continue;
        // Bytes due at one moment leave in one write, as a modem sends them
        // back to back: a reader never finds an answer without what follows
        // it at once (the echo a modem sends after its answer).
        if (!pending_.empty() && pending_.back().due == due)
            pending_.back().bytes += p.bytes;
        else
            pending_.push_back(Pending{due, p.bytes});
    }
    // Any later answer starts no earlier than this one's last byte.
    lastDue_ = due;
}

void ModemSimulator::HandleInput(const char* data, std::size_t n) {
    const Clock::time_point now = Clock::now();
    for (std::size_t k = 0; k < n; ++k) {
        const char c = data[k];
        received_ += c;
        // Busy with a command: a real modem lets such bytes go.
        if (!echoAfterAnswer_ && now < busyUntil_)
            continue;
        if (echo_)
            Queue(Raw(std::string(1, c)), now);
        // Only CR ends a command; LF is kept in the line.
        if (c != '\r') {
            line_ += c;
            continue;
        }
        std::string command = line_;
        line_.clear();
        // Strips leading LFs, so "\nATZ" left over from a CR LF ending becomes "ATZ".
        command.erase(0, command.find_first_not_of('\n'));
        if (command.empty())
            continue; // a bare CR is no command
        commands_.push_back(command);
        const Answer* answer = &defaultAnswer_;
        for (const Rule& r : rules_) {
            bool hit = false;
            if (!r.byText)
                hit = r.predicate && r.predicate(command);
            else if (r.match == Match::Exact)
                hit = command == r.text;
            else
                hit = command.compare(0, r.text.size(), r.text) == 0;
            if (hit) {
                answer = &r.answer;
                break;
            }
        }
        Answer out = *answer;
        // The flash pause goes first, so the whole answer is delayed by flashMs_.
        if (IsHookFlash(command)) // the line is held on hook a while before the answer
            out.insert(out.begin(), Piece{flashMs_, ""});
        Queue(splitMs_ > 0 ? OneBytePerPiece(out, splitMs_) : out, now);
        busyUntil_ = lastDue_;
    }
}

// Called with mutex_ held. Chunks leave in queue order, and after a partial write the remainder
// stays at the front.
void ModemSimulator::FlushDue() {
    blocked_ = false;
    const Clock::time_point now = Clock::now();
    while (!pending_.empty() && pending_.front().due <= now) {
        std::string& bytes = pending_.front().bytes;
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                blocked_ = true; // the line is full; try again a little later
                return;
            }
            // Any other error drops the chunk, so one failure cannot stall the rest of the queue.
            pending_.erase(pending_.begin()); // nobody there: dropped
            continue;
        }
        bytes.erase(0, static_cast<std::size_t>(n));
        if (bytes.empty())
            pending_.erase(pending_.begin());
    }
    if (pending_.empty())
        changed_.notify_all();
}

void ModemSimulator::Run() {
    std::vector<std::string> logged;
    for (;;) {
        // The timeout is at most 50 ms, shortened to the next due chunk or ring. The +1 avoids
        // waking just before that moment: 7.4 ms truncates to 7 and becomes 8. A negative value
        // clamps to 0, so overdue output makes poll return at once.
        int timeoutMs = 50;
        int master = -1;
        int wake = -1;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            master = master_;
            wake = wakeRead_;
            const Clock::time_point now = Clock::now();
            auto until = [&](Clock::time_point t) {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
                timeoutMs = std::clamp(static_cast<int>(ms) + 1, 0, timeoutMs);
            };
            if (!pending_.empty())
                until(pending_.front().due);
            if (ringEveryMs_ > 0)
                until(nextRing_);
            // On a full line, waits at least 10 ms before retrying instead of spinning.
            if (blocked_)
                timeoutMs = std::max(timeoutMs, 10);
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        // Polls without the lock, so callers can use the simulator meanwhile; a Wake makes poll
        // return early.
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            // Drains every wake byte so the pipe does not stay readable.
            while (::read(wake, drain, sizeof drain) > 0) {
            }
        }
        std::function<void(const std::string&)> log;
        {
            std::lock_guard lock(mutex_);
            // Rechecked because Stop may have run during the poll.
            if (stop_)
                return;
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::read(master_, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    const std::size_t before = commands_.size();
                    HandleInput(buffer, static_cast<std::size_t>(n));
                    // New commands are collected here, so the log callback can later run outside
                    // the lock.
                    logged.insert(logged.end(), commands_.begin() + static_cast<long>(before),
                                  commands_.end());
                }
                changed_.notify_all();
            }
            const Clock::time_point now = Clock::now();
            if (ringEveryMs_ > 0 && now >= nextRing_) {
                Queue(Word("RING"), now);
                // The next ring counts from now, so a late pass never produces a burst of rings.
                nextRing_ = now + std::chrono::milliseconds(ringEveryMs_);
            }
            FlushDue();
            log = log_;
        }
        // Runs a copy of log_ after the lock is released.
        if (log)
            for (const std::string& c : logged)
                log(c);
        logged.clear();
        // Without a reader on the other side the master may report a hang-up
        // continuously; do not spin on it.
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN))
            ::poll(nullptr, 0, 10);
    }
}

} // namespace modemsim
