#pragma once
// Fixtures shared by the tests of the local serial device, the COM-name map and the serial link:
// the COM-name map over a machine of the test's own, and a scripted device for what real time
// cannot pin down.

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PortsDirectory.h"
#include "PtyPair.h"
#include "TempDir.h"
#include "platform/Clock.h"
#include "platform/SerialDevice.h"
#include "ports/ComMap.h"

namespace brenvo::test {

using Bytes = std::vector<std::uint8_t>;

// `count` bytes that differ from their neighbours, so a shifted or cut copy shows.
Bytes Pattern(std::size_t count, std::uint8_t seed = 1);

// Milliseconds spent in `action`, on the steady clock.
template <typename Action>
long long MillisTaken(Action&& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

void SleepMs(int ms);

// Every part of two sets of line settings is the same: speeds, modes and control characters.
void ExpectSameSettings(const termios& got, const termios& wanted);

// Writes to `fd` (non-blocking) until the terminal's output queue is full and stays full: a
// printer that no longer takes bytes. The kernel moves queued bytes on to the other side's
// buffer in the background, which makes room again for a while, so it fills until no room has
// come back for a good moment.
void FillOutputQueue(int fd);

using testing::PtyPair;
using testing::TempDir;
using testing::WriteFile;

// The ports-directory machine with a network opener that records what it was asked for and
// hands out scripted devices.
class ComMapMachine : public testing::PortsDirectory {
public:
    ports::ComMap Map();

    std::vector<std::string> networkOpens;
};

// A device whose input is a script: byte chunks and silences, consumed by Read() in order.
// Read() blocks until the script has an entry or Wake() is called, so the reader's framing can be
// driven step by step without real time.
class ScriptedDevice final : public platform::SerialDevice {
public:
    void Feed(const Bytes& bytes);
    void Silence();  // the next Read() times out: the line has gone quiet
    void Fail();     // this and every later Read() fail
    // While held, Read() takes nothing from the script, as a reader that gets no turn: the bytes
    // fed meanwhile wait in the device, which says so.
    void HoldReads(bool held);
    // Waits until the reader has asked for input `reads` times in all.
    bool WaitForReads(int reads, int timeoutMs);

    std::uint32_t configuredBaud = 0;
    // What Configure() answers and what Fault() says then: a device that refuses the speed or
    // loses its connection while it is set. Set before the open.
    bool speedTaken = true;
    std::optional<platform::PortError> fault;
    // A line that cannot go faster: every speed above it is refused too. None: no such bound.
    std::optional<std::uint32_t> fastest;
    // Every speed asked for, in order.
    std::vector<std::uint32_t> speedsAsked;
    std::optional<std::uint32_t> modemStatus;
    std::vector<bool> rtsCalls;
    Bytes written;

    bool Configure(std::uint32_t baud) override;
    bool Write(const std::uint8_t* bytes, std::size_t length) override;
    platform::ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                              std::size_t& got) override;
    void Wake() override;
    bool InputWaiting() const override;
    std::uint64_t BytesDelivered() const override;
    bool Purge() override { return true; }
    std::optional<std::uint32_t> ModemStatus() override { return modemStatus; }
    bool SetRts(bool raised) override;
    std::string Identity() const override { return identity; }
    std::optional<platform::PortError> Fault() const override { return fault; }
    bool MayStayHeldAfterClose() const override { return network; }

    // What the next open of it says it is: a test that changes it plays another device taking
    // its name.
    std::string identity = "scripted";
    // A network port, whose server may turn a reopen away for a moment; a local port otherwise.
    bool network = false;

private:
    struct Entry {
        enum class Kind { Chunk, Silence, Fail } kind;
        Bytes bytes;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> script_;
    bool woken_ = false;
    bool held_ = false;
    std::uint64_t delivered_ = 0;
    int reads_ = 0;
};

// Opens COM1 as a view of one shared ScriptedDevice; every other name does not exist.
class ScriptedOpener final : public platform::DeviceOpener {
public:
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    int opens = 0;  // of COM1, those turned away included
    // The next opens of COM1 fail with these causes, one each, in order.
    std::deque<platform::PortError> turnAway;
    // The clock's tick at each open of COM1.
    std::vector<platform::Millis> openedAt;
    platform::Clock* clock = nullptr;  // for openedAt
    using platform::DeviceOpener::Open;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& port,
                                                 platform::PortError& why) override;
};

}  // namespace brenvo::test
