#include "history/RecordFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace brenvo::history {

Q_LOGGING_CATEGORY(lcRecord, "brenvo.record", QtWarningMsg)

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Creates each missing directory above `file` for the user alone; existing ones stay as they are.
bool CreateParents(const std::filesystem::path& file)
{
    std::filesystem::path partial;
    for (const auto& part : file.parent_path()) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcRecord, "cannot create %s: %s", partial.c_str(), ErrnoText(errno).c_str());
            return false;
        }
    }
    return true;
}

// Opens `path` to append to it when it is a regular file of this user's with no other name, or
// makes it (for the user alone) when it is missing; -1, traced, otherwise. The name itself is never
// followed (O_NOFOLLOW): a link there may lead to any file of the user's. It is looked at before it
// is opened, so that no FIFO, device or terminal is ever opened (which may block, raise a serial
// line's DTR or rewind a tape), and what was opened is looked at again, in case it was swapped in
// between.
int OpenRegular(const std::filesystem::path& path)
{
    const auto notRegular = [&] {
        qCWarning(lcRecord, "%s is not a regular file: the record is not written there",
                  path.c_str());
    };
    const auto link = [&] {
        qCWarning(lcRecord, "%s is a symbolic link: the record is not written through it",
                  path.c_str());
    };
    if (!path.has_filename()) {
        notRegular();
        return -1;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            link();
            return -1;
        }
        if (!S_ISREG(status.st_mode)) {
            notRegular();
            return -1;
        }
    } else if (errno != ENOENT) {
        qCWarning(lcRecord, "cannot look at %s: %s", path.c_str(), ErrnoText(errno).c_str());
        return -1;
    }
    const int fd =
        ::open(path.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            link();
        } else {
            qCWarning(lcRecord, "cannot open %s: %s", path.c_str(), ErrnoText(errno).c_str());
        }
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        notRegular();
        ::close(fd);
        return -1;
    }
    // A second name of the file, or another owner, means that someone else may have put it
    // there (in a folder others can write) to have our lines land in a file of theirs.
    if (status.st_nlink > 1) {
        qCWarning(lcRecord, "%s has another hard link: the record is not written there",
                  path.c_str());
        ::close(fd);
        return -1;
    }
    if (status.st_uid != ::geteuid()) {
        qCWarning(lcRecord, "%s belongs to another user (uid %ld): the record is not written there",
                  path.c_str(), static_cast<long>(status.st_uid));
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was for the open alone.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Holds an exclusive flock on a descriptor for the life of the scope, when it can be had within
// RecordFile::kLockWait on `clock`; tried without blocking, so that the wait is bounded and
// paced by the writer's clock (which keeps the window alive, and lets a test run it in virtual
// time).
class FileLock {
public:
    FileLock(int fd, platform::Clock& clock, const std::filesystem::path& path) : fd_(fd)
    {
        const platform::Millis start = clock.TickCount();
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK) {
                // A file system without locks: the lines of several writers could interleave.
                qCWarning(lcRecord, "cannot lock %s: %s: this attempt is not recorded",
                          path.c_str(), ErrnoText(errno).c_str());
                return;
            }
            const platform::Millis waited = platform::Elapsed(start, clock.TickCount());
            if (waited >= RecordFile::kLockWait) {
                qCWarning(lcRecord,
                          "%s stayed locked by another program for %u ms: this attempt is not "
                          "recorded",
                          path.c_str(), static_cast<unsigned>(waited));
                return;
            }
            clock.Sleep(std::min(RecordFile::kLockRetry, RecordFile::kLockWait - waited));
        }
    }
    ~FileLock()
    {
        if (held_) {
            ::flock(fd_, LOCK_UN);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// How every line of ours starts.
constexpr std::string_view kLineStart = R"({"time":")";

// Whether `tail`, the bytes after the file's last newline, is one of our lines torn by a writer
// killed in the middle of its append: shorter than a line's reserved length, starting as our
// lines start, and not a whole JSON object (a whole one, ours without its newline or anyone's,
// is a record to keep).
bool IsOurTornLine(std::string_view tail, std::size_t reserved)
{
    if (tail.size() >= reserved || !tail.starts_with(kLineStart)) {
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(
        QByteArray(tail.data(), static_cast<qsizetype>(tail.size())), &error);
    return error.error != QJsonParseError::NoError || !whole.isObject();
}

// What follows the file's last newline.
struct Tail {
    enum Kind {
        None,     // nothing: the file is empty or ends with a newline
        Torn,     // one of our lines, torn: cut off from `start`
        Foreign,  // someone's bytes: kept, and the next line starts on a line of its own
    };
    Kind kind = None;
    off_t start = 0;
};

// Reads no more than the file's last `reserved` bytes: a tail longer than that is not a line of
// ours. Nothing when they cannot be read.
std::optional<Tail> ReadTail(int fd, off_t size, std::size_t reserved)
{
    if (size == 0) {
        return Tail{};
    }
    const off_t from = std::max<off_t>(0, size - static_cast<off_t>(reserved));
    std::string window(static_cast<std::size_t>(size - from), '\0');
    if (::pread(fd, window.data(), window.size(), from) != static_cast<ssize_t>(window.size())) {
        return std::nullopt;
    }
    if (window.back() == '\n') {
        return Tail{};
    }
    const std::size_t newline = window.rfind('\n');
    if (newline == std::string::npos && from > 0) {
        return Tail{Tail::Foreign, size};
    }
    const std::string_view tail =
        std::string_view(window).substr(newline == std::string::npos ? 0 : newline + 1);
    const off_t start = size - static_cast<off_t>(tail.size());
    return Tail{IsOurTornLine(tail, reserved) ? Tail::Torn : Tail::Foreign, start};
}

// Appends `text` to the locked file `fd` after seeing to its tail; where the text starts, or
// nothing (traced) when it was not added.
std::optional<off_t> AppendLocked(int fd, const std::filesystem::path& path, std::string_view text,
                                  std::size_t reserved)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        qCWarning(lcRecord, "cannot read the size of %s: %s", path.c_str(),
                  ErrnoText(errno).c_str());
        return std::nullopt;
    }
    off_t size = status.st_size;
    const std::optional<Tail> tail = ReadTail(fd, size, reserved);
    if (!tail) {
        qCWarning(lcRecord, "cannot read the end of %s: %s", path.c_str(),
                  ErrnoText(errno).c_str());
        return std::nullopt;
    }
    bool ownLine = tail->kind == Tail::Foreign;
    if (tail->kind == Tail::Torn) {
        if (::ftruncate(fd, tail->start) == 0) {
            qCWarning(lcRecord, "cut off a torn line of ours at the end of %s", path.c_str());
            size = tail->start;
        } else {
            qCWarning(lcRecord, "cannot cut off a torn line at the end of %s: %s", path.c_str(),
                      ErrnoText(errno).c_str());
            ownLine = true;
        }
    } else if (ownLine) {
        qCWarning(lcRecord,
                  "%s does not end with a newline, and what ends it is not a torn line of ours: "
                  "it is kept, and the attempt's line starts on a line of its own",
                  path.c_str());
    }
    std::string bytes;
    bytes.reserve(text.size() + 1);
    if (ownLine) {
        bytes += '\n';
    }
    bytes += text;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size())) {
        return size + (ownLine ? 1 : 0);
    }
    qCWarning(lcRecord, "cannot add to %s: %s", path.c_str(),
              written < 0 ? ErrnoText(errno).c_str() : "short write");
    if (written > 0 && ::ftruncate(fd, size) != 0) {
        qCWarning(lcRecord, "cannot cut off the short write: %s", ErrnoText(errno).c_str());
    }
    return std::nullopt;
}

std::string Padded(std::string_view line, std::size_t reserved)
{
    std::string text(line);
    text.append(reserved - line.size(), ' ');
    text.push_back('\n');
    return text;
}

}  // namespace

RecordFile::RecordFile(std::filesystem::path path, platform::Clock& clock)
    : path_(std::move(path)), clock_(clock)
{
}

RecordFile::~RecordFile()
{
    Close();
}

void RecordFile::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RecordFile::Append(std::string_view line, std::size_t reserved)
{
    Close();
    if (line.size() > reserved || !CreateParents(path_)) {
        return false;
    }
    const int fd = OpenRegular(path_);
    if (fd < 0) {
        return false;
    }
    std::string text = Padded(line, reserved);
    std::optional<off_t> at;
    {
        const FileLock lock(fd, clock_, path_);
        if (lock.Held()) {
            at = AppendLocked(fd, path_, text, reserved);
        }
    }
    if (!at) {
        ::close(fd);
        return false;
    }
    // pwrite(2) on an O_APPEND descriptor would append again instead of writing in place.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_APPEND);
    ::fsync(fd);
    fd_ = fd;
    offset_ = *at;
    reserved_ = reserved;
    written_ = std::move(text);
    return true;
}

// Our own writers never touch a whole line of another, so the look needs no lock; a program
// that cuts the file between the look and the write (a log rotator does not lock) can still
// leave a gap there, in a window of microseconds that no lock of ours could close.
bool RecordFile::LineInPlace()
{
    std::string there(written_.size(), '\0');
    return ::pread(fd_, there.data(), there.size(), offset_) ==
               static_cast<ssize_t>(there.size()) &&
           there == written_;
}

bool RecordFile::Rewrite(std::string_view line)
{
    if (fd_ < 0) {
        return false;
    }
    if (line.size() > reserved_) {
        qCWarning(lcRecord, "a line of %zu characters does not fit the %zu reserved", line.size(),
                  reserved_);
        return false;
    }
    if (!LineInPlace()) {
        qCWarning(lcRecord,
                  "the attempt's line in %s is no longer where it was written (the file was cut "
                  "short or rewritten meanwhile): it is added again as a new line",
                  path_.c_str());
        return Append(line, reserved_);
    }
    std::string text = Padded(line, reserved_);
    const ssize_t written = ::pwrite(fd_, text.data(), text.size(), offset_);
    if (written != static_cast<ssize_t>(text.size())) {
        qCWarning(lcRecord, "cannot rewrite the line in %s: %s", path_.c_str(),
                  written < 0 ? ErrnoText(errno).c_str() : "short write");
        return false;
    }
    written_ = std::move(text);
    if (::fsync(fd_) != 0) {
        qCWarning(lcRecord, "cannot sync %s: %s", path_.c_str(), ErrnoText(errno).c_str());
        return false;
    }
    return true;
}

}  // namespace brenvo::history
