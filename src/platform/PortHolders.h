#pragma once
// Who else holds a local serial port, as the machine's other programs tell it: the lock files of
// the UUCP convention that terminal programs follow, and /proc, which shows every process that has
// the device open (as fuser finds them). Neither stops a program that ignores them; together with
// the exclusive open they keep two programs from reading one printer's replies.
//
// A lock file is named LCK..NAME in the lock folder, NAME being the device's path under /dev/ with
// every further '/' made '_' (LCK..ttyUSB0, LCK..pts_3). It holds its holder's PID as ten ASCII
// digits, right-aligned, and a newline. A file whose PID lives holds the port; one whose process
// has ended, or that cannot be read as such, holds nothing. Whatever is in that folder was put
// there by anyone: it is read bounded, never followed through a link, and never trusted further
// than a number.
//
// Thread contract: the functions keep no state and any thread may call them; a PortLock belongs to
// the one owner of its port.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brenvo::platform {

// Where the machine keeps what is looked at. The program uses the defaults; tests give folders of
// their own.
struct HolderSources {
    std::filesystem::path lockDir = "/run/lock";
    std::filesystem::path procDir = "/proc";
};

struct PortHolder {
    long pid = 0;
    // Its program's name as /proc gives it, every byte that is not printable ASCII shown as \xNN;
    // empty when it cannot be read.
    std::string program;
};

// "minicom (PID 1234)", or "PID 1234" when the name is not known; for the trace and the user.
std::string DescribeHolder(const PortHolder& holder);

// The lock file's name for the device node at `devicePath` (links already resolved).
std::string LockFileName(const std::string& devicePath);

// The holder named by a live lock file of the device, if there is one.
std::optional<PortHolder> LockFileHolder(const HolderSources& sources,
                                         const std::string& devicePath);

// Another process that has the character device `number` open, if /proc shows one. This process
// is not counted: its own open of a port is ours to know.
std::optional<PortHolder> OpenedByAnother(const HolderSources& sources, dev_t number);

// Whether the character device `number` is this process's own controlling terminal, named
// through /dev/tty or through its own node: never a printer's port.
bool IsControllingTerminal(dev_t number);

// Our lock file on a device while we hold it; removed when this goes, if it is still ours.
class PortLock {
public:
    enum class Outcome {
        Taken,     // our lock file is written
        Held,      // a live process holds the port by its lock file
        NotTaken,  // no lock file could be written (no folder, no permission, something else in
                   // its place): the port is used without one
    };

    PortLock() = default;
    ~PortLock();
    PortLock(PortLock&& other) noexcept;
    PortLock& operator=(PortLock&& other) noexcept;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Writes our lock file for the device at `devicePath`, taking the place of a stale one whose
    // process has ended. `holder` is set when the outcome is Held.
    Outcome Take(const HolderSources& sources, const std::string& devicePath,
                 std::optional<PortHolder>& holder);

private:
    void Release();

    std::filesystem::path path_;  // empty while we hold no lock file
    dev_t fileDevice_ = 0;        // the file we wrote, so that only it is ever removed
    ino_t fileInode_ = 0;
};

}  // namespace brenvo::platform
