#pragma once

// Scratch directories and whole-file reads and writes for the tests.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// Runs work in a child process after become(), which gives up what the work
// must do without; reports by the child's exit status (CannotDrop when
// become() failed). Test assertions failing in the child print there and
// make it fail.
inline TUserRun InChildWithout(const std::function<bool()>& become,
                               const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!become())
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

// Runs work as a user without root's privileges, who meets the permission
// bits as they stand. Under root that is a child process that gives the
// privileges up (user and group "nobody", 65534, a member of the groups
// given besides). Work that needs the groups cannot run without root:
// CannotDrop.
inline TUserRun AsOrdinaryUser(const std::function<bool()>& work,
                               const std::vector<gid_t>& groups = {}) {
    if (::geteuid() != 0)
        return !groups.empty() ? TUserRun::CannotDrop : work() ? TUserRun::Done : TUserRun::Failed;
    return InChildWithout(
        [&groups] {
            return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(65534) == 0 &&
                   ::setuid(65534) == 0;
        },
        work);
}

// Runs work as root without the right to act as any file's owner
// (CAP_FOWNER), as in a container that drops it: root may still give files
// away, but a sticky folder keeps it from replacing another user's file.
inline TUserRun AsRootWithoutOwnerRights(const std::function<bool()>& work) {
    if (::geteuid() != 0)
        return TUserRun::CannotDrop;
    return InChildWithout(
        [] {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0)
                return false;
            // The first word holds capabilities 0 to 31.
            data[0].effective &= ~(1u << CAP_FOWNER);
            data[0].permitted &= ~(1u << CAP_FOWNER);
            data[0].inheritable &= ~(1u << CAP_FOWNER);
            return ::syscall(SYS_capset, &header, data) == 0;
        },
        work);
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
    explicit TSmallTmpfs(const std::string& dir) : TSmallTmpfs(dir, nullptr) {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,nr_inodes=64") != 0)
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    virtual ~TSmallTmpfs() {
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

protected:
    // Mounts nothing yet.
    TSmallTmpfs(const std::string& dir, std::nullptr_t) : dir_(dir) {
        std::filesystem::create_directories(dir);
    }

    std::string dir_;
    std::string reason_;
};

// A small ext2 file system of the test's own over a folder, in an image
// beside it on a loop device: one that cannot reserve room for a file ahead
// of writing it. Needs root, loop devices and mkfs.ext2; Reason() says which
// is missing otherwise.
class TSmallExt2 : public TSmallTmpfs {
public:
    explicit TSmallExt2(const std::string& dir) : TSmallTmpfs(dir, nullptr) {
        const std::string image = dir + ".img";
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        if (::truncate(image.c_str(), 1024 * 1024) != 0) {
            reason_ = std::string("cannot make an image: ") + std::strerror(errno);
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("mkfs.ext2", "mkfs.ext2", "-q", "-F", "-N", "64", "-m", "0", image.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            reason_ = "mkfs.ext2 could not make a file system here";
            return;
        }
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int imageFd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        // Another test may take the free device first.
        for (int attempt = 0; attempt < 10 && control >= 0 && imageFd >= 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            const std::string device = "/dev/loop" + std::to_string(number);
            const int loop = number < 0 ? -1 : ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (loop < 0)
                break;
            loop_config config{};
            config.fd = static_cast<std::uint32_t>(imageFd);
            // The device lets the image go once the file system is unmounted.
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            const bool attached = ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
            const bool mounted =
                attached && ::mount(device.c_str(), dir.c_str(), "ext2", 0, nullptr) == 0;
            ::close(loop);
            if (mounted) {
                ::close(control);
                ::close(imageFd);
                return;
            }
            if (attached || errno != EBUSY)
                break;
        }
        reason_ = std::string("cannot mount an ext2 image here: ") + std::strerror(errno);
        if (control >= 0)
            ::close(control);
        if (imageFd >= 0)
            ::close(imageFd);
    }
};

// ---- what lies at a file's name ----------------------------------------------

// Puts something that is no regular file at path, as a user or an accident
// may: "directory", "pipe", "socket", "device" (a node of the null device,
// made in the test's own folder, never the system's), "link to device" (a
// link to such a node beside it, named path + ".dev") or "link loop" (two
// links naming each other, the other being path + ".loop"). Empty when
// done, else why it cannot be made here.
inline std::string MakeNoFile(const std::string& kind, const std::string& path) {
    int made = -1;
    if (kind == "directory") {
        made = ::mkdir(path.c_str(), 0755);
    } else if (kind == "pipe") {
        made = ::mkfifo(path.c_str(), 0666);
    } else if (kind == "socket") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return "the folder's name is too long for a socket";
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
    } else if (kind == "device" || kind == "link to device") {
        const std::string node = kind == "device" ? path : path + ".dev";
        if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            return std::string("cannot make a device node here: ") + std::strerror(errno);
        made = kind == "device" ? 0 : ::symlink(node.c_str(), path.c_str());
    } else if (kind == "link loop") {
        const std::string other = path + ".loop";
        made = ::symlink(other.c_str(), path.c_str()) == 0 ? ::symlink(path.c_str(), other.c_str())
                                                           : -1;
    }
    return made == 0 ? std::string() : kind + " could not be made: " + std::strerror(errno);
}

// What the name holds, as far as a save could change it: the kind of node,
// its identity, its device number and where a link points.
inline std::string NodeState(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::string("missing: ") + std::strerror(errno);
    std::string state = std::to_string(st.st_mode & S_IFMT) + " inode " +
                        std::to_string(st.st_ino) + " rdev " + std::to_string(st.st_rdev);
    char link[4096];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n > 0)
        state += " -> " + std::string(link, std::size_t(n));
    return state;
}

// ---- owners, groups and attributes ---------------------------------------------

// Owner, group, mode and every extended attribute of a file (its access
// list among them), to compare before and after a save.
struct TFileFacts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;
    bool operator==(const TFileFacts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TFileFacts& facts) {
    out << facts.uid << ":" << facts.gid << " mode " << std::oct << facts.mode << std::dec;
    for (const auto& [name, value] : facts.attributes)
        out << " " << name << "(" << value.size() << " bytes)";
    return out;
}

inline TFileFacts FactsOf(const std::string& path) {
    TFileFacts facts;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return facts;
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    facts.mode = st.st_mode & 07777;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    for (const char* name = names; size > 0 && name < names + size; name += std::strlen(name) + 1) {
        char value[4096];
        const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
        facts.attributes[name] = length >= 0 ? std::string(value, std::size_t(length)) : "?";
    }
    return facts;
}

// Gives a file an access list granting one further user read and write, as
// `setfacl -m u:UID:rw` does, by the system call. Empty when done, else why
// the file system cannot.
inline std::string GrantUser(const std::string& path, uid_t uid) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    // The kernel's access-list attribute: a version word, then tag, rights
    // and id of each entry, sorted by tag, little-endian.
    std::string value;
    const auto put = [&value](std::uint32_t word, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += char((word >> (8 * i)) & 0xff);
    };
    const auto entry = [&put](std::uint16_t tag, std::uint16_t rights, std::uint32_t id) {
        put(tag, 2);
        put(rights, 2);
        put(id, 4);
    };
    const std::uint32_t none = 0xffffffffu;
    put(2, 4);
    entry(0x01, (st.st_mode >> 6) & 7, none);       // owner
    entry(0x02, 6, uid);                            // the user granted
    entry(0x04, (st.st_mode >> 3) & 7, none);       // group
    entry(0x10, 6 | ((st.st_mode >> 3) & 7), none); // mask
    entry(0x20, st.st_mode & 7, none);              // others
    if (::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0)
        return std::string("no access lists here: ") + std::strerror(errno);
    return {};
}

// ---- killed while saving ----------------------------------------------------------

// Runs save over and over in a child process, which the test kills with
// SIGKILL at points spread over a save, `kills` times, each time starting
// it again. The child reports each save's start and end by a byte, so that
// the kills can be spread over a save as measured. Returns how long one
// save took, in microseconds (0 when the child could not be run).
inline long KillDuringSaves(const std::function<void()>& save, int kills) {
    long saveUs = 0;
    for (int k = -1; k < kills; ++k) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return 0;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            for (;;) {
                (void)!::write(report[1], "s", 1);
                save();
                (void)!::write(report[1], "e", 1);
            }
        }
        ::close(report[1]);
        const auto next = [&] {
            char byte = 0;
            return ::read(report[0], &byte, 1) == 1 ? byte : '\0';
        };
        const auto now = [] {
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            return long(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
        };
        if (k < 0) {
            // The first round measures three saves.
            next();
            const long start = now();
            for (int i = 0; i < 3; ++i) {
                next();
                next();
            }
            saveUs = std::max(1L, (now() - start) / 3);
        } else {
            next();
            const timespec pause{0, (saveUs * (k % 10 + 1) / 11) * 1000};
            ::nanosleep(&pause, nullptr);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(report[0]);
    }
    return saveUs;
}
