#pragma once
// A file of JSON lines to which each writer adds one line and later rewrites that line in place,
// so that a reader finds a whole line for every attempt whatever happened in between: the
// process killed, the disk full, other writers (other printers, other programs) at the same
// time.
//
// A line is appended in one write(2) on an O_APPEND descriptor under an exclusive flock, padded
// with spaces to a reserved length; a short write is cut off again before the lock is given up.
// The rewrite is one pwrite(2) of exactly that length at the remembered offset (JSON allows the
// trailing spaces), each followed by fsync. A writer killed in the middle of its append leaves a
// tail without a newline; the next writer cuts it off before it appends.
//
// Thread contract: one object per writer and thread; separate objects may share a path.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <QLoggingCategory>

namespace brenvo::history {

// brenvo.record: why a record line could not be written.
Q_DECLARE_LOGGING_CATEGORY(lcRecord)

class RecordFile {
public:
    explicit RecordFile(std::filesystem::path path);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Adds `line` (one line of JSON, no newline) padded to `reserved` characters, and a newline.
    // Missing directories on the way are created, readable by the user alone. False, traced,
    // when nothing was added; the file is then as it was.
    bool Append(std::string_view line, std::size_t reserved);
    // Replaces the appended line with `line`, padded to the same length. False, traced, when no
    // line was appended, `line` is longer than the room reserved, or the write failed.
    bool Rewrite(std::string_view line);

    const std::filesystem::path& Path() const { return path_; }

private:
    void Close();

    std::filesystem::path path_;
    int fd_ = -1;
    off_t offset_ = 0;
    std::size_t reserved_ = 0;
};

}  // namespace brenvo::history
