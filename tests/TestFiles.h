#pragma once

// Scratch directories and whole-file reads and writes for the tests.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A fresh directory under the system's temporary directory, removed with
// everything in it (also after a test made it read-only).
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qarnith2-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path() const { return path_.string(); }
    // The directory as the program names directories, ending in "/".
    std::string Dir() const { return path_.string() + "/"; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void Spit(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

// What the kernel saw happen to the files of one folder from construction on:
// how often a finished file was renamed onto a name (a replacement) and how
// often a file of that name was closed after writing (a write in place). The
// kernel queues the events before the call that caused them returns, so
// they can be taken right after a save.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 &&
            ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Replacements(const std::string& name) {
        Drain();
        return replaced_[name];
    }
    int InPlaceWrites(const std::string& name) {
        Drain();
        return written_[name];
    }
    // Forgets what was seen so far.
    void Reset() {
        Drain();
        replaced_.clear();
        written_.clear();
    }

private:
    void Drain() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (event->mask & IN_MOVED_TO)
                    ++replaced_[name];
                if (event->mask & IN_CLOSE_WRITE)
                    ++written_[name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::map<std::string, int> replaced_;
    std::map<std::string, int> written_;
};

enum class TUserRun { Done, Failed, CannotDrop };

// Runs work as a user without root's privileges, who meets the permission
// bits as they stand. Under root that is a child process that gives the
// privileges up (user and group "nobody", 65534) and reports by its exit
// status; test assertions failing in it print there and make it fail.
inline TUserRun AsOrdinaryUser(const std::function<bool()>& work) {
    if (::geteuid() != 0)
        return work() ? TUserRun::Done : TUserRun::Failed;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const bool ok = work();
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return TUserRun::Failed;
    if (WEXITSTATUS(status) == 2)
        return TUserRun::CannotDrop;
    return WEXITSTATUS(status) == 0 ? TUserRun::Done : TUserRun::Failed;
}

// Sets or clears a folder's immutable flag, as chattr +i and -i do. Empty
// when done, else why it cannot be done here (the file system or the user).
inline std::string SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open the folder: ") + std::strerror(errno);
    int flags = 0;
    std::string reason;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        reason = std::string("the file system keeps no file flags: ") + std::strerror(errno);
    } else {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            reason = std::string("cannot make a folder immutable here: ") + std::strerror(errno);
    }
    ::close(fd);
    return reason;
}

// A small tmpfs of the test's own over a folder, where the test may mount one
// (as root); Reason() says why not otherwise. Fill() leaves it with room for
// no further file and no further byte, as a full disk is; the fillers lie
// in folder ".fill" of it.
class TSmallTmpfs {
public:
    explicit TSmallTmpfs(const std::string& dir) : dir_(dir) {
        std::filesystem::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,nr_inodes=64") != 0)
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~TSmallTmpfs() {
        if (reason_.empty())
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;

    const std::string& Reason() const { return reason_; }

    // Mounts it read-only, as a folder that may not be written at all is.
    bool MakeReadOnly() {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // Uses up the inodes, then the bytes; true when both ran out.
    bool Fill() {
        const std::string fill = dir_ + "/.fill";
        if (::mkdir(fill.c_str(), 0700) != 0)
            return false;
        const int fd = ::open((fill + "/data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        int created = -1;
        for (int i = 0; created < 0; ++i) {
            const std::string name = fill + "/" + std::to_string(i);
            const int more = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (more >= 0)
                ::close(more);
            else
                created = errno;
        }
        const std::string chunk(4096, 'x');
        for (std::size_t size = chunk.size(); size > 0; size /= 2)
            while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
            }
        const bool full = errno == ENOSPC && created == ENOSPC;
        ::close(fd);
        return full;
    }
    // Gives the room back.
    void Empty() {
        std::error_code ec;
        std::filesystem::remove_all(dir_ + "/.fill", ec);
    }

private:
    std::string dir_;
    std::string reason_;
};
