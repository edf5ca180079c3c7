#include "FileReplace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

// The directory part of a name with its "/", or empty for a bare name.
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

mode_t CreationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Why what lies at a name is no file a save may write; 0 for a regular file.
// A link still there after following links is a loop.
int NotAFile(mode_t mode) {
    if (S_ISREG(mode))
        return 0;
    if (S_ISDIR(mode))
        return EISDIR;
    if (S_ISLNK(mode))
        return ELOOP;
    return EINVAL;
}

// Writes size bytes of data at offset, going on after interruptions; false
// with errno set when a write fails.
bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string FinalTarget(std::string path) {
    // The kernel's own limit on links in one lookup; a loop ends here, on a
    // name that is still a link, and the save refuses it.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : DirectoryPart(path) + target;
    }
    return path;
}

namespace {

// Gives the new file every extended attribute of the earlier one, its access
// lists among them; false when one cannot be read or set.
bool CopyAttributes(const std::string& from, int to) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP; // a file system without them has none to keep
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size < 0)
        return false;
    bool hasAccessList = false;
    std::vector<char> value, present;
    for (const char* name = names.data(); name < names.data() + size;
         name += std::char_traits<char>::length(name) + 1) {
        if (std::string_view(name) == "system.posix_acl_access")
            hasAccessList = true;
        const ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0)
            return false;
        value.resize(static_cast<std::size_t>(length));
        if (::getxattr(from.c_str(), name, value.data(), value.size()) != length)
            return false;
        // One the new file was given already (a security label) is not set
        // again, which could need rights the writer lacks.
        present.resize(value.size());
        if (::fgetxattr(to, name, present.data(), present.size()) == length && present == value)
            continue;
        if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0)
            return false;
    }
    // The folder's default access list gave the new file one the earlier
    // file did not have.
    if (!hasAccessList && ::fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
        errno != ENOTSUP)
        return false;
    return true;
}

// Gives the new file the earlier one's mode, attributes, owner and group;
// false when the writer may not. The file is given away last, as everything
// else needs its owner's rights; that clears the set-id bits, which the mode
// then restores where the writer may.
bool KeepWhatItHad(int fd, const std::string& target, const struct stat& old) {
    const mode_t mode = old.st_mode & 07777;
    if (::fchmod(fd, mode) != 0 || !CopyAttributes(target, fd))
        return false;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    // Only root may give a file away, and a user only to a group of the
    // user's own.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return (now.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// A name for the finished file beside the target until the rename, hidden,
// so that a listing of the folder does not show it in passing.
std::string TemporaryName(const std::string& target, int attempt) {
    const std::string directory = DirectoryPart(target);
    unsigned int random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
        random = (static_cast<unsigned int>(::getpid()) * 2654435761u) ^ unsigned(::time(nullptr)) ^
                 (unsigned(attempt) << 12);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x", random & 0xffffff);
    return directory + "." + target.substr(directory.size()) + suffix;
}

// The name an unnamed file takes first: one fixed name per target, so that
// one left by a writer killed before its rename is found and taken away by
// the next save instead of piling up.
std::string SettledName(const std::string& target) {
    const std::string directory = DirectoryPart(target);
    return directory + "." + target.substr(directory.size()) + ".saved"; // as long as the others
}

// Takes away a file a killed writer left at name: a regular file nobody
// holds locked (a writer holds its new file locked until the rename). False
// when something else, or a live writer's file, is there.
bool RemoveLeftOver(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Held locked while it goes, so that a second writer finding it too
    // leaves it alone.
    const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(name.c_str()) == 0;
    ::close(fd);
    return removed;
}

// Gives the unnamed file fd a hidden name beside the target: into tempName,
// or false with errno set.
bool NameUnnamed(int fd, const std::string& target, std::string& tempName) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const auto link = [&self](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    // Locked from before it has a name until it is gone, as a live writer's.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    tempName = SettledName(target);
    if (link(tempName))
        return true;
    if (errno != EEXIST)
        return false;
    if (RemoveLeftOver(tempName) && link(tempName))
        return true;
    // Another copy of the program is saving the same file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = TemporaryName(target, attempt);
        if (link(tempName))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// What the atomic replacement did; inPlace when the file should be written
// in place instead, nothing having been changed.
struct TReplacement {
    TReplaceResult result;
    bool inPlace = false;
};

// Whether the folder refused a new file or its rename itself, so that the
// file already in it may still be written where it is. A read-only file
// system refuses that write as well, and a full disk or quota would stop it.
bool FolderRefuses(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

TReplacement Refused(TReplaceResult::Step step, int error) {
    return {{step, error}, FolderRefuses(error)};
}

// Replaces the target (described by old, null when there is none yet) by a
// new file holding data.
TReplacement ReplaceFile(const std::string& target, const std::string& data,
                         const struct stat* old) {
    const std::string directory = DirectoryPart(target);
    const std::string folder = directory.empty() ? "." : directory;
    // Unnamed until it is whole, so that a crash leaves nothing behind; where
    // the file system or a missing /proc cannot name it later, it is named
    // from the start.
    bool unnamed = ::access("/proc/self/fd", X_OK) == 0;
    int fd = unnamed ? ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
    std::string tempName;
    if (fd < 0 && (!unnamed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        unnamed = false;
        tempName = directory + "." + target.substr(directory.size()) + ".XXXXXX";
        fd = ::mkstemp(tempName.data());
    }
    if (fd < 0)
        return Refused(TReplaceResult::Create, errno);
    const auto abandon = [&](TReplacement outcome) {
        ::close(fd);
        if (!unnamed)
            ::unlink(tempName.c_str());
        return outcome;
    };

    if (old != nullptr) {
        // A user saving another's file, or one whose group the user is not
        // in, writes it in place instead.
        if (!KeepWhatItHad(fd, target, *old))
            return abandon({{}, true});
    } else if (::fchmod(fd, CreationMode()) != 0) {
        return abandon({{TReplaceResult::Write, errno}});
    }
    if (!WriteAllAt(fd, data.data(), data.size(), 0) || ::fsync(fd) != 0)
        return abandon({{TReplaceResult::Write, errno}});
    if (unnamed && !NameUnnamed(fd, target, tempName)) {
        const int error = errno;
        ::close(fd);
        return Refused(TReplaceResult::Create, error);
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        // A sticky folder refuses to replace another user's file. The new
        // file, perhaps given to that user already, is taken back first, as
        // the folder would keep its name too.
        const int error = errno;
        (void)!::fchown(fd, ::geteuid(), ::getegid());
        ::close(fd);
        ::unlink(tempName.c_str());
        return Refused(TReplaceResult::Write, error);
    }
    if (::close(fd) != 0)
        return {{TReplaceResult::Write, errno}};
    // The rename reaches the disk with its directory.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// The file's own verdict on writing. 0 when it may be written, else the
// reason.
int WriteRefusal(const std::string& target, const struct stat& st) {
    // No write bit at all: read-only on purpose, for root too, who could
    // otherwise write it.
    if ((st.st_mode & 0222) == 0)
        return EACCES;
    // Owner, group, access lists and read-only mounts, for the effective user.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

// Writes the file itself: it keeps its inode, owner and attributes, so its
// other links and a folder the user may not write are no obstacle. The room
// for the new text is made sure of before the first old byte is overwritten.
TReplaceResult WriteInPlace(const std::string& target, const std::string& data) {
    // Not through a link put in its place, and non-blocking, so that a pipe
    // put there cannot hang the program; what was opened is checked below.
    const int fd = ::open(
        target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return {TReplaceResult::Create, errno};
    struct stat st {};
    const int error = ::fstat(fd, &st) != 0 ? errno : NotAFile(st.st_mode);
    if (error != 0) {
        ::close(fd);
        return {TReplaceResult::Create, error};
    }
    const off_t oldSize = st.st_size;
    const off_t size = off_t(data.size());
    const auto fail = [fd, oldSize](bool cutBack) {
        const int error = errno;
        // Gives back the room reserved or written beyond the old text.
        if (cutBack)
            (void)!::ftruncate(fd, oldSize);
        ::close(fd);
        return TReplaceResult{TReplaceResult::Write, error};
    };
    int reserved = -1;
    while (size > 0 && (reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 &&
           errno == EINTR) {
    }
    // A file system that cannot reserve room still gets the part beyond the
    // old end first, which takes whatever room the save needs anew.
    if (reserved != 0 && size > 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return fail(true);
    if (size > oldSize &&
        !WriteAllAt(fd, data.data() + oldSize, std::size_t(size - oldSize), oldSize))
        return fail(true);
    if (!WriteAllAt(fd, data.data(), std::size_t(std::min(size, oldSize)), 0))
        return fail(false);
    if (::ftruncate(fd, size) != 0 || ::fsync(fd) != 0)
        return fail(false);
    if (::close(fd) != 0)
        return {TReplaceResult::Write, errno};
    return {};
}

} // namespace

TReplaceResult SaveFile(const std::string& fileName, const std::string& data) {
    const std::string target = FinalTarget(fileName);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return {TReplaceResult::Create, errno};
        // Missing: made anew.
        const TReplacement made = ReplaceFile(target, data, nullptr);
        return made.inPlace ? WriteInPlace(target, data) : made.result;
    }
    if (const int error = NotAFile(st.st_mode))
        return {TReplaceResult::Create, error};
    if (const int error = WriteRefusal(target, st))
        return {TReplaceResult::Create, error};
    // A new file renamed into place would leave the other links with the old
    // text, or take another user's file from its owner: only root may give
    // the new one away.
    const uid_t user = ::geteuid();
    if (st.st_nlink > 1 || (user != 0 && user != st.st_uid))
        return WriteInPlace(target, data);
    const TReplacement replaced = ReplaceFile(target, data, &st);
    return replaced.inPlace ? WriteInPlace(target, data) : replaced.result;
}
