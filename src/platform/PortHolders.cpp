#include "platform/PortHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/Descriptor.h"
#include "platform/Trace.h"

namespace brenvo::platform {

namespace fs = std::filesystem;

namespace {

// A lock file is a PID and a newline; some programs add their name and user after the PID. More
// than this is not looked at, however large the file.
constexpr std::size_t kLockReadLimit = 128;
// The kernel keeps a program's name in 16 bytes; more is not a name it gave.
constexpr std::size_t kProgramNameLimit = 64;
// Ten digits, as the convention writes a PID.
constexpr std::size_t kPidDigits = 10;
// A lock file is written, and a stale one replaced, in at most this many turns; another program
// that writes its own between our turns keeps the port.
constexpr int kLockTurns = 3;

std::optional<long> ParsePid(std::string_view text)
{
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t digits = text.find_first_not_of("0123456789", at);
    const std::size_t count = (digits == std::string_view::npos ? text.size() : digits) - at;
    if (count == 0 || count > kPidDigits) {
        return std::nullopt;
    }
    // After the number: the end, or white space and whatever the holder added.
    if (digits != std::string_view::npos &&
        std::string_view(" \t\r\n").find(text[digits]) == std::string_view::npos) {
        return std::nullopt;
    }
    long pid = 0;
    for (; at < digits && at < text.size(); ++at) {
        pid = pid * 10 + (text[at] - '0');
    }
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    return pid;
}

// The PID in the lock file at `file`, with the file's identity in `seen`; nothing when it is not
// a regular file that reads as a lock file. A link in its place is not followed.
std::optional<long> ReadLockFile(const fs::path& file, struct stat& seen)
{
    const Descriptor fd(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fstat(fd.Get(), &seen) != 0 || !S_ISREG(seen.st_mode)) {
        return std::nullopt;
    }
    std::array<char, kLockReadLimit> text{};
    const ssize_t got = ::read(fd.Get(), text.data(), text.size());
    if (got <= 0) {
        return std::nullopt;
    }
    return ParsePid(std::string_view(text.data(), static_cast<std::size_t>(got)));
}

bool SameFile(const fs::path& file, dev_t device, ino_t inode)
{
    struct stat now {};
    return ::lstat(file.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
}

// A process of another user that lives answers EPERM.
bool Alive(long pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string ProgramName(const HolderSources& sources, long pid)
{
    const Descriptor fd(::open((sources.procDir / std::to_string(pid) / "comm").c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return {};
    }
    std::array<char, kProgramNameLimit> text{};
    const ssize_t got = ::read(fd.Get(), text.data(), text.size());
    if (got <= 0) {
        return {};
    }
    std::string_view name(text.data(), static_cast<std::size_t>(got));
    if (name.ends_with('\n')) {
        name.remove_suffix(1);
    }
    // As the program chose it, escape sequences included: whatever shows it on a terminal makes
    // it inert there, as it does every text from outside.
    return std::string(name);
}

PortHolder Holder(const HolderSources& sources, long pid)
{
    return PortHolder{pid, ProgramName(sources, pid)};
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the process whose fd folder is open as `fdDir` has the character device `number` open.
bool HasOpen(int fdDir, dev_t number)
{
    DIR* const entries = ::fdopendir(fdDir);
    if (entries == nullptr) {
        ::close(fdDir);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* const entry = ::readdir(entries);
        if (entry == nullptr) {
            break;
        }
        // Only what the link says is read first: looking through the link at a file on a network
        // file system could hang, a device node under /dev cannot.
        std::array<char, 16> target{};
        const ssize_t length = ::readlinkat(fdDir, entry->d_name, target.data(), target.size());
        if (length < 5 || std::string_view(target.data(), 5) != "/dev/") {
            continue;
        }
        struct stat opened {};
        found = ::fstatat(fdDir, entry->d_name, &opened, 0) == 0 && S_ISCHR(opened.st_mode) &&
                opened.st_rdev == number;
    }
    ::closedir(entries);
    return found;
}

// What TIOCGDEV hands back: the old 32-bit encoding of a device number.
dev_t DecodeDevice(unsigned int encoded)
{
    return ::makedev((encoded >> 8) & 0xFFFU, (encoded & 0xFFU) | ((encoded >> 12) & 0xFFF00U));
}

}  // namespace

std::string DescribeHolder(const PortHolder& holder)
{
    const std::string pid = "PID " + std::to_string(holder.pid);
    return holder.program.empty() ? pid : holder.program + " (" + pid + ")";
}

std::string LockFileName(const std::string& devicePath)
{
    std::string name = devicePath;
    constexpr std::string_view kDev = "/dev/";
    if (name.starts_with(kDev)) {
        name.erase(0, kDev.size());
    } else {
        name = fs::path(devicePath).filename().string();
    }
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return "LCK.." + name;
}

std::optional<PortHolder> LockFileHolder(const HolderSources& sources,
                                         const std::string& devicePath)
{
    struct stat seen {};
    const auto pid = ReadLockFile(sources.lockDir / LockFileName(devicePath), seen);
    if (!pid || !Alive(*pid)) {
        return std::nullopt;
    }
    return Holder(sources, *pid);
}

std::optional<PortHolder> OpenedByAnother(const HolderSources& sources, dev_t number)
{
    DIR* const processes = ::opendir(sources.procDir.c_str());
    if (processes == nullptr) {
        return std::nullopt;
    }
    const std::string self = std::to_string(::getpid());
    std::optional<PortHolder> holder;
    while (!holder) {
        const dirent* const entry = ::readdir(processes);
        if (entry == nullptr) {
            break;
        }
        const std::string_view name(entry->d_name);
        // Only a name that is a PID names a process; the folder is read as given, so a longer
        // run of digits is not taken for one.
        long pid = 0;
        if (!AllDigits(name) || name == self ||
            std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() ||
            pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
            continue;
        }
        // Another user's processes are not shown to us; what cannot be seen holds nothing.
        const int fdDir = ::openat(::dirfd(processes), (std::string(name) + "/fd").c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir >= 0 && HasOpen(fdDir, number)) {
            holder = Holder(sources, pid);
        }
    }
    ::closedir(processes);
    return holder;
}

bool IsControllingTerminal(dev_t number)
{
    // /dev/tty is the controlling terminal under another name, whichever terminal that is.
    if (number == ::makedev(5, 0)) {
        return true;
    }
    const Descriptor terminal(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    unsigned int encoded = 0;
    return terminal.Get() >= 0 && ::ioctl(terminal.Get(), TIOCGDEV, &encoded) == 0 &&
           DecodeDevice(encoded) == number;
}

PortLock::~PortLock()
{
    Release();
}

PortLock::PortLock(PortLock&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fileDevice_(other.fileDevice_),
      fileInode_(other.fileInode_)
{
}

PortLock& PortLock::operator=(PortLock&& other) noexcept
{
    if (this != &other) {
        Release();
        path_ = std::exchange(other.path_, {});
        fileDevice_ = other.fileDevice_;
        fileInode_ = other.fileInode_;
    }
    return *this;
}

PortLock::Outcome PortLock::Take(const HolderSources& sources, const std::string& devicePath,
                                 std::optional<PortHolder>& holder)
{
    Release();
    const fs::path file = sources.lockDir / LockFileName(devicePath);
    for (int turn = 0; turn < kLockTurns; ++turn) {
        const Descriptor fd(::open(
            file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
        if (fd.Get() >= 0) {
            std::array<char, 32> text{};
            const int length =
                std::snprintf(text.data(), text.size(), "%10ld\n", static_cast<long>(::getpid()));
            struct stat written {};
            if (length > 0 &&
                ::write(fd.Get(), text.data(), static_cast<std::size_t>(length)) == length &&
                ::fstat(fd.Get(), &written) == 0) {
                path_ = file;
                fileDevice_ = written.st_dev;
                fileInode_ = written.st_ino;
                return Outcome::Taken;
            }
            const int error = errno;
            ::unlink(file.c_str());
            qCInfo(lcPort, "%s: no lock file written: %s", devicePath.c_str(),
                   std::strerror(error));
            return Outcome::NotTaken;
        }
        if (errno != EEXIST) {
            qCInfo(lcPort, "%s: no lock file written in %s: %s", devicePath.c_str(),
                   sources.lockDir.c_str(), std::strerror(errno));
            return Outcome::NotTaken;
        }
        struct stat seen {};
        const auto pid = ReadLockFile(file, seen);
        if (!pid) {
            // Not a lock file we can read: nothing says that anyone holds the port, and nothing
            // says that it may be removed.
            qCInfo(lcPort, "%s: %s is not a lock file that can be read; left as it is",
                   devicePath.c_str(), file.c_str());
            return Outcome::NotTaken;
        }
        if (Alive(*pid)) {
            holder = Holder(sources, *pid);
            return Outcome::Held;
        }
        // Its process has ended: the file is stale and its place is free. Only that file goes;
        // one that another program put there meanwhile is read in the next turn.
        if (SameFile(file, seen.st_dev, seen.st_ino)) {
            qCInfo(lcPort, "%s: stale lock file of PID %ld removed", devicePath.c_str(), *pid);
            ::unlink(file.c_str());
        }
    }
    return Outcome::NotTaken;
}

void PortLock::Release()
{
    if (path_.empty()) {
        return;
    }
    if (SameFile(path_, fileDevice_, fileInode_)) {
        ::unlink(path_.c_str());
    }
    path_.clear();
}

}  // namespace brenvo::platform
