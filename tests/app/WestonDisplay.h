#pragma once

// A headless Wayland compositor (weston) of a test's own.

#include <QLibraryInfo>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Ends a server the test started (SIGTERM, then waits for it); once only.
inline void EndServer(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// The compositor listens on a socket in runtimeDir, a folder of the caller's.
class TWeston {
public:
    static constexpr const char* Socket = "qarnith2-test";

    explicit TWeston(const std::string& runtimeDir) : runtimeDir_(runtimeDir) {
        const std::string runtime = "XDG_RUNTIME_DIR=" + runtimeDir;
        const std::string log = runtimeDir + "/weston.log";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execlp("env", "env", runtime.c_str(), "weston", "--no-config",
                     "--backend=headless-backend.so", "--socket=qarnith2-test", "--idle-time=0",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TWeston() { Stop(); }
    TWeston(const TWeston&) = delete;
    TWeston& operator=(const TWeston&) = delete;

    // Why no compositor can run here, or empty when one can.
    static std::string Missing() {
        if (std::system("command -v weston >/dev/null 2>&1") != 0)
            return "no weston to run a Wayland compositor with";
        if (!std::filesystem::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                                     "/platforms/libqwayland-generic.so"))
            return "no Wayland platform plugin for Qt";
        return {};
    }

    // True once the compositor takes clients.
    bool WaitReady() const {
        constexpr int PollMs = 20;
        for (int waited = 0; waited < 60000; waited += PollMs) { // a safety net
            if (std::filesystem::exists(runtimeDir_ + "/" + Socket))
                return true;
            if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
        }
        return false;
    }

    // Ends the compositor, as at the end of a Wayland session.
    void Stop() { EndServer(pid_); }

private:
    std::string runtimeDir_;
    pid_t pid_ = -1;
};
