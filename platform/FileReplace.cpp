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
