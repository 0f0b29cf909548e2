#include "history/RecordFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Holds an exclusive flock on a descriptor for the life of the scope.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd)
    {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Where the file's last whole line ends: `size` when it ends in a newline, else just after the
// last newline (0 when there is none). Only the tail is read, backwards in chunks.
off_t EndOfLastWholeLine(int fd, off_t size)
{
    char lastByte = '\n';
    if (size == 0 || ::pread(fd, &lastByte, 1, size - 1) != 1 || lastByte == '\n') {
        return size;
    }
    std::array<char, 4096> chunk{};
    for (off_t end = size; end > 0;) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(chunk.size()));
        const auto wanted = static_cast<std::size_t>(end - start);
        if (::pread(fd, chunk.data(), wanted, start) != static_cast<ssize_t>(wanted)) {
            return size;  // unreadable: leave the file alone
        }
        for (std::size_t i = wanted; i > 0; --i) {
            if (chunk[i - 1] == '\n') {
                return start + static_cast<off_t>(i);
            }
        }
        end = start;
    }
    return 0;
}

std::string Padded(std::string_view line, std::size_t reserved)
{
    std::string text(line);
    text.append(reserved - line.size(), ' ');
    text.push_back('\n');
    return text;
}

}  // namespace

RecordFile::RecordFile(std::filesystem::path path) : path_(std::move(path)) {}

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
    const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcRecord, "cannot open %s: %s", path_.c_str(), ErrnoText(errno).c_str());
        return false;
    }
    const std::string text = Padded(line, reserved);
    bool appended = false;
    {
        const FileLock lock(fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            qCWarning(lcRecord, "cannot read the size of %s: %s", path_.c_str(),
                      ErrnoText(errno).c_str());
        } else {
            off_t size = status.st_size;
            const off_t whole = EndOfLastWholeLine(fd, size);
            if (whole != size && ::ftruncate(fd, whole) == 0) {
                qCWarning(lcRecord, "cut off a torn line at the end of %s", path_.c_str());
                size = whole;
            }
            const ssize_t written = ::write(fd, text.data(), text.size());
            if (written == static_cast<ssize_t>(text.size())) {
                appended = true;
                offset_ = size;
            } else {
                qCWarning(lcRecord, "cannot add to %s: %s", path_.c_str(),
                          written < 0 ? ErrnoText(errno).c_str() : "short write");
                if (written > 0 && ::ftruncate(fd, size) != 0) {
                    qCWarning(lcRecord, "cannot cut off the short write: %s",
                              ErrnoText(errno).c_str());
                }
            }
        }
    }
    if (!appended) {
        ::close(fd);
        return false;
    }
    // pwrite(2) on an O_APPEND descriptor would append again instead of writing in place.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_APPEND);
    ::fsync(fd);
    fd_ = fd;
    reserved_ = reserved;
    return true;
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
    const std::string text = Padded(line, reserved_);
    const ssize_t written = ::pwrite(fd_, text.data(), text.size(), offset_);
    if (written != static_cast<ssize_t>(text.size())) {
        qCWarning(lcRecord, "cannot rewrite the line in %s: %s", path_.c_str(),
                  written < 0 ? ErrnoText(errno).c_str() : "short write");
        return false;
    }
    if (::fsync(fd_) != 0) {
        qCWarning(lcRecord, "cannot sync %s: %s", path_.c_str(), ErrnoText(errno).c_str());
        return false;
    }
    return true;
}

}  // namespace brenvo::history
