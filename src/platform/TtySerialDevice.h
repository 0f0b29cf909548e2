#pragma once
// A local serial port: a tty device node driven through termios.
//
// Thread contract: as SerialDevice. Read() runs on the reader thread only; Wake() from any thread.
// A Wake() cuts short a Write() that is under way when it is made; one made before the Write()
// began is left to the Read() it was meant for.

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/SerialDevice.h"

namespace brenvo::platform {

// The driver calls that read and write the line settings. Replaceable so that a driver that
// refuses a speed, in either of the ways real ones do, can be played on a pseudo-terminal.
struct TermiosCalls {
    std::function<int(int fd, termios* settings)> get = ::tcgetattr;
    std::function<int(int fd, int when, const termios* settings)> set = ::tcsetattr;
};

class TtySerialDevice final : public SerialDevice {
public:
    // Opens an existing tty exclusively: null when `path` is missing, may not be opened by this
    // user, is not a terminal device, or another program (or another open of ours) holds it.
    // The trace says which.
    static std::unique_ptr<TtySerialDevice> Open(const std::string& path, TermiosCalls calls = {});

    ~TtySerialDevice() override;
    TtySerialDevice(const TtySerialDevice&) = delete;
    TtySerialDevice& operator=(const TtySerialDevice&) = delete;

    bool Configure(std::uint32_t baud) override;
    bool Write(const std::uint8_t* bytes, std::size_t length) override;
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                    std::size_t& got) override;
    void Wake() override;
    bool Purge() override;
    std::optional<std::uint32_t> ModemStatus() override;
    bool SetRts(bool raised) override;

private:
    TtySerialDevice(std::string path, int fd, int wakeFd, int writeWakeFd, std::uint32_t baud,
                    TermiosCalls calls)
        : path_(std::move(path)),
          fd_(fd),
          wakeFd_(wakeFd),
          writeWakeFd_(writeWakeFd),
          baud_(baud),
          termios_(std::move(calls))
    {
    }

    std::string path_;  // for the trace
    int fd_;
    // Read() takes its wake-ups from wakeFd_. A writer waiting for room is woken through a second
    // one, so that the reader taking its wake-up first cannot leave the writer asleep; wakes_
    // tells a wake-up made during this write from one left over.
    int wakeFd_;
    int writeWakeFd_;
    std::atomic<std::uint64_t> wakes_{0};
    // The line speed in force, which bounds how long a write may take.
    std::uint32_t baud_;
    // Set by the reader once the device is gone, so that later reads fail without touching it.
    bool failed_ = false;
    TermiosCalls termios_;
};

}  // namespace brenvo::platform
