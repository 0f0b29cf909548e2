#pragma once
// A local serial port: a tty device node driven through termios.
//
// It is used as terminal programs use a port: it is not opened while another program holds it
// (an exclusive open, a flock, a live UUCP lock file, or an open that /proc shows), our own lock
// file is written while we hold it, and the line settings it had when it was opened are put back
// when it is closed. A close that is half of a reopen leaves the line raw and hands those settings
// on to the next open, so that they are put back once, at the last close.
// The terminal this program itself runs in is never taken for a port.
//
// Thread contract: as SerialDevice. Read() runs on the reader thread only; Wake() from any thread.
// A Wake() cuts short a Write() that is under way when it is made; one made before the Write()
// began is left to the Read() it was meant for.

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/PortHolders.h"
#include "platform/SerialDevice.h"

namespace brenvo::platform {

// The driver calls that read and write the line settings. Replaceable so that a driver that
// refuses a speed, in either of the ways real ones do, can be played on a pseudo-terminal.
struct TermiosCalls {
    std::function<int(int fd, termios* settings)> get = ::tcgetattr;
    std::function<int(int fd, int when, const termios* settings)> set = ::tcsetattr;
};

// How a device node's number is told: "device MAJOR:MINOR".
std::string DeviceIdentity(dev_t number);

class TtySerialDevice final : public SerialDevice {
public:
    // Opens an existing tty exclusively: null when `path` is missing, may not be opened by this
    // user, is not a terminal device, is this program's own controlling terminal, or another
    // program (or another open of ours) holds it. The trace says which, and who holds it when
    // that is known. `sources` says where other programs' lock files and opens are seen, and
    // where our own lock file goes: every caller names it, so that none writes into the
    // machine's lock folder unless it means to. `why`, when given, is told the cause.
    static std::unique_ptr<TtySerialDevice> Open(const std::string& path, TermiosCalls calls,
                                                 const HolderSources& sources,
                                                 PortError* why = nullptr);

    ~TtySerialDevice() override;
    TtySerialDevice(const TtySerialDevice&) = delete;
    TtySerialDevice& operator=(const TtySerialDevice&) = delete;

    bool Configure(std::uint32_t baud) override;
    bool Write(const std::uint8_t* bytes, std::size_t length) override;
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                    std::size_t& got) override;
    void Wake() override;
    bool InputWaiting() const override;
    std::uint64_t BytesDelivered() const override { return delivered_.load(); }
    bool Purge() override;
    std::optional<std::uint32_t> ModemStatus() override;
    bool SetRts(bool raised) override;
    // "device MAJOR:MINOR", the device number of the node opened.
    std::string Identity() const override;
    // A read that found the device gone, or the last speed refused.
    std::optional<PortError> Fault() const override;
    std::unique_ptr<LineToRestore> HandOverLineToRestore() override;
    void TakeOverLineToRestore(std::unique_ptr<LineToRestore> line) override;

private:
    struct Opened {
        std::string path;
        int fd;
        int wakeFd;
        int writeWakeFd;
        std::uint32_t baud;
        dev_t number;
        termios found;
        PortLock lock;
    };
    TtySerialDevice(Opened opened, TermiosCalls calls)
        : path_(std::move(opened.path)),
          fd_(opened.fd),
          wakeFd_(opened.wakeFd),
          writeWakeFd_(opened.writeWakeFd),
          baud_(opened.baud),
          termios_(std::move(calls)),
          number_(opened.number),
          found_(opened.found),
          lock_(std::move(opened.lock))
    {
    }
    // Lets what is queued for the wire go out at the speed it was written for.
    void DrainOutput();
    // Marks the device gone (reader thread).
    ReadStatus Failed();

    std::string path_;  // for the trace
    int fd_;
    // Read() takes its wake-ups from wakeFd_. A writer waiting for room is woken through a second
    // one, so that the reader taking its wake-up first cannot leave the writer asleep; wakes_
    // tells a wake-up made during this write from one left over.
    int wakeFd_;
    int writeWakeFd_;
    std::atomic<std::uint64_t> wakes_{0};
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<bool> taking_{false};  // a read is taking bytes out of the driver's queue
    // The line speed in force, which bounds how long a write may take.
    std::uint32_t baud_;
    // Set by the reader once the device is gone, so that later reads fail without touching it.
    bool failed_ = false;
    // What Fault() reports; set by the reader and by Configure, read from any thread.
    mutable std::mutex faultMutex_;
    std::optional<PortError> fault_;
    TermiosCalls termios_;
    dev_t number_;
    // The line settings as we found them (or as an open before a reopen found them), put back
    // at close unless they were handed over to the next open.
    termios found_;
    bool restoreAtClose_ = true;
    // Released after the device is closed.
    PortLock lock_;
};

}  // namespace brenvo::platform
