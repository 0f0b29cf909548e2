#pragma once
// A file of JSON lines to which each writer adds one line and later rewrites that line in place,
// so that a reader finds a whole line for every attempt whatever happened in between: the
// process killed, the disk full, other writers (other printers, other programs) at the same
// time.
//
// A line is appended in one write(2) on an O_APPEND descriptor under an exclusive flock, padded
// with spaces to a reserved length; a short write is cut off again before the lock is given up.
// The rewrite is one pwrite(2) of exactly that length at the remembered offset (JSON allows the
// trailing spaces), each followed by fsync.
//
// The file is the user's: nothing is written through a symbolic link or into anything but a
// regular file of the user's own with no other hard link (the folders above it are followed, as
// the user set them up), and no byte that is not provably ours is ever cut or overwritten:
// - A tail without a newline is cut off only when it is one of our lines torn by a writer that
//   was killed in the middle of its append: shorter than a line's reserved length, starting as
//   our lines start, and not a whole JSON object. Anything else stays, and the new line starts
//   on a line of its own.
// - A line is rewritten in place only while the bytes at its offset are still the ones last
//   written there; a record cut short or rewritten meanwhile (log rotation, a user clearing it)
//   gets the line appended anew instead.
// - The lock is waited for kLockWait at most; after that the line is not written.
// What goes wrong or is found amiss is traced under brenvo.record.
//
// Thread contract: one object per writer and thread; separate objects may share a path.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <QLoggingCategory>

#include "platform/Clock.h"

namespace brenvo::history {

// brenvo.record: why a record line could not be written, and what was found amiss in the file.
Q_DECLARE_LOGGING_CATEGORY(lcRecord)

class RecordFile {
public:
    // How long an append waits for the file's lock before it goes on without the line. Our own
    // writers hold the lock for one append only (a look at the file's tail and one write of a
    // few hundred bytes: well under a millisecond, some tens on a slow network disk), so a lock
    // still held after this long belongs to another program (a backup, a log shipper, a user's
    // `flock`) that may hold it for hours, and an update must never wait on its record: the
    // printer has just been identified, or has just been written, and the technician waits.
    static constexpr platform::Millis kLockWait = 2000;
    // How often the lock is tried again meanwhile, on the writer's clock.
    static constexpr platform::Millis kLockRetry = 10;

    // `clock` paces the waits for the lock.
    RecordFile(std::filesystem::path path, platform::Clock& clock);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Adds `line` (one line of JSON, no newline) padded to `reserved` characters, and a newline.
    // Missing directories on the way are created, readable by the user alone. False, traced,
    // when nothing was added; the file is then as it was.
    bool Append(std::string_view line, std::size_t reserved);
    // Replaces the appended line with `line`, padded to the same length; appends it anew, as
    // Append does, when the appended line is no longer where it was written. False, traced, when
    // no line was appended, `line` is longer than the room reserved, or the write failed.
    bool Rewrite(std::string_view line);

    const std::filesystem::path& Path() const { return path_; }

private:
    void Close();
    // Whether the bytes at offset_ are still those last written there.
    bool LineInPlace();

    std::filesystem::path path_;
    platform::Clock& clock_;
    int fd_ = -1;
    off_t offset_ = 0;
    std::size_t reserved_ = 0;
    std::string written_;  // the bytes at offset_, as last written there
};

}  // namespace brenvo::history
