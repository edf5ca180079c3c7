#include "FileReplace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FinalTarget(std::string path) {
    // The kernel's own limit on links in one lookup; a loop ends here and the
    // write then fails on the name itself.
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

TReplaceResult ReplaceFile(const std::string& fileName, const std::string& data) {
    const std::string target = FinalTarget(fileName);
    const std::string directory = DirectoryPart(target);
    // Hidden, so that a listing of the folder does not show it in passing.
    std::string tempName = directory + "." + target.substr(directory.size()) + ".XXXXXX";
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0)
        return {TReplaceResult::Create, errno};
    struct stat st {};
    bool ok;
    if (::stat(target.c_str(), &st) == 0) {
        // Owner first: changing it may clear the set-id bits the mode restores.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; the file is then the writer's.
        }
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, CreationMode()) == 0;
    }
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tempName.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tempName.c_str());
        return {TReplaceResult::Write, error};
    }
    // The rename reaches the disk with its directory.
    const int dirFd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

namespace {

// The file's own verdict on writing. 0 when it may be written, else the
// reason.
int WriteRefusal(const std::string& target, const struct stat& st) {
    // No write bit at all: read-only on purpose, for root too, who could
    // otherwise write it.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        return EACCES;
    // Owner, group, access lists and read-only mounts, for the effective user.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

// Whether the folder refused a new file itself, so that the file already in
// it may still be written where it is. A read-only file system refuses that
// write as well, and a full disk or quota would let it stop half-way.
bool FolderRefusesNewFile(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

// Truncates and writes the file itself: it keeps its inode, so its other
// links and a folder the user may not write are no obstacle.
TReplaceResult WriteInPlace(const std::string& target, const std::string& data) {
    // Non-blocking, so that a pipe put in the file's place cannot hang the
    // program.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return {TReplaceResult::Create, errno};
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        return {TReplaceResult::Write, error};
    return {};
}

} // namespace

TReplaceResult SaveFile(const std::string& fileName, const std::string& data) {
    const std::string target = FinalTarget(fileName);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (const int error = WriteRefusal(target, st))
            return {TReplaceResult::Create, error};
        // A new file renamed into place would leave the other links with the
        // old text.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            return WriteInPlace(target, data);
    }
    const TReplaceResult result = ReplaceFile(target, data);
    if (result.step == TReplaceResult::Create && FolderRefusesNewFile(result.error))
        return WriteInPlace(target, data);
    return result;
}
