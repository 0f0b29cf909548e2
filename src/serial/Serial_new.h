#pragma once
// The one serial port through which the program talks to the printer, and its reader thread.
//
// Thread contract:
// - OpenPort and ClosePort run on the UI thread only, and only while no other thread uses the
//   port (the watcher is stopped first).
// - The reader thread (SerialInThread) only reads and publishes reply bursts under ReplyLock.
// - WritePort, WaitReply, PurgePort, GetModemStatus and SetLine may run on the watcher thread
//   or on the UI thread; only one command-and-reply exchange runs at a time, which the printer
//   protocol's exchange lock ensures. GetModemStatus may run beside another thread's exchange.
// - StopReader wakes the reader through the device, so ClosePort returns at once; a stop asked
//   before the reader's first turn still ends it.
//
// A reply burst is what arrives from the first byte on until the line has been silent for more
// than 150 ms, at most 1200 bytes; a longer stream arrives as several bursts, and a burst that
// nobody took is replaced by the next. A wait's time-out is measured on the clock, but a wait
// that finds it passed while a burst is arriving, or while the device holds bytes the reader has
// not yet read, waits for that burst before it calls the reply missing: a stop of the program
// (Ctrl-Z, SIGSTOP, a loaded machine) must not turn a reply that came into a silence. Once the
// reader has ended on a failed read (the device vanished, the connection dropped), every wait
// reports a time-out at once until the port is closed and opened again.

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialDevice.h"
#include "serial/SerialLink.h"

namespace brenvo::serial {

class SerialInThread;

class Serial_new final : public SerialLink {
public:
    Serial_new(platform::DeviceOpener& opener, platform::Clock& clock);
    ~Serial_new() override;  // closes the port
    Serial_new(const Serial_new&) = delete;
    Serial_new& operator=(const Serial_new&) = delete;

    // Opens `name` (a port as the opener knows it: a COM name, a device path or an rfc2217://
    // address) at `speed` bit/s and starts the reader. A connection lost while the speed is set
    // fails the open; a speed refused does not (the line keeps the speed it had), but LastError()
    // tells it.
    bool OpenPort(const std::string& name, std::uint32_t speed);
    // Probes every name, all side by side (one thread each): a probe only checks that the port
    // exists and nobody holds it, and leaves it closed. Returns the names whose probe succeeded,
    // in the order given: a network entry that does not answer costs its time-out once for the
    // whole list, not once per entry. Needs an opener that may be called from several threads at
    // once, as ComMap may. `causes`, when given, gets one entry per name: why it cannot be used,
    // or nothing for a name that was listed.
    std::vector<std::string> ProbePorts(
        const std::vector<std::string>& names,
        std::vector<std::optional<platform::PortError>>* causes = nullptr);
    bool ClosePort();
    // Closes the port and opens `name` again at `speed`, as after a printer's loader entry. It
    // must reach the very device that was open (a local port's device number, a network port's
    // address): when it opens anything else, or nothing, or no port was open, the port is left
    // closed, nothing has been sent, and the result is false.
    //
    // The line is not put back as it was found in between: a local port stays raw from the close
    // to the new open's settings, and the settings found at the first open are put back by the
    // last close only (a reopen that fails leaves the line raw, as the device is gone or not
    // ours any more).
    //
    // A network port whose server turns the new connection away (refused, dropped or silent
    // while it is set up: a server that serves one client has not yet seen the old connection
    // end) is tried again, a while apart on the clock, until `retryFor` ms have passed since the
    // close; LastError() then tells the last attempt's cause. A local port is tried once: one
    // that does not open again at once is at fault.
    //
    // A speed the port does not take fails the reopen too (LastError() tells it), the port left
    // closed: what is sent at the wrong speed reaches a printer's loader as noise.
    bool ReopenPort(const std::string& name, std::uint32_t speed, platform::Millis retryFor = 0);
    // Whether the open port takes `speed`: asks for it, reads what the local driver or the
    // network server answers, and puts the line back at the speed it ran at, whatever the
    // answer. False, with LastError() telling why, when it does not (or the line did not go
    // back). The port stays open and its reader reads throughout, which both kinds of device
    // allow (a tty's settings change beside its poll; a network port's answer comes to its own
    // receiving thread). No exchange may run meanwhile, or its frame could go out at `speed`:
    // the caller holds the printer protocol's exchange lock.
    bool TakesSpeed(std::uint32_t speed);
    bool IsOpen() const { return PortHandle != nullptr; }
    // Why the last OpenPort or ReopenPort failed, or the speed it found refused when it opened
    // all the same, or why the last TakesSpeed found the speed not taken; nothing when the last
    // open went well. UI thread only, as the opens.
    const std::optional<platform::PortError>& LastError() const { return lastError_; }
    // Why the reader ended, once a read failed (the device vanished, the connection dropped);
    // nothing while it runs or no port is open. Any thread.
    std::optional<platform::PortError> ReaderFault();

    int WritePort(const std::uint8_t* bytes, std::size_t length) override;
    std::uint16_t WaitReply(std::uint8_t* buffer, WaitKind kind) override;
    bool PurgePort() override;
    std::uint32_t GetModemStatus() override;
    bool SetLine(LineFunction function) override;

private:
    friend class SerialInThread;
    // What a reopen carries from the port it closed to the open that follows.
    struct Reopening {
        std::string identity;                           // the device to reach again
        std::unique_ptr<platform::LineToRestore> line;  // what its last close puts back
    };
    // Opens `name`; for a reopen, only as the device it names, which then takes over the line
    // to put back.
    bool OpenAs(const std::string& name, std::uint32_t speed, Reopening* reopening);
    void StartReader();
    void StopReader();

    // The reader's side of the hand-over, each under ReplyLock: a burst's first bytes are in, a
    // turn ended without a burst (a time-out, a wake-up), a burst is complete, the reader ended.
    void BurstBegun();
    void TurnEnded();
    void Publish(const std::uint8_t* burst, std::uint32_t length);
    void ReaderFailed(std::optional<platform::PortError> fault);
    // For a wait whose time-out has passed, under ReplyLock (given up while the device is asked):
    // whether a reply is still on its way, the reader having had fewer than a few turns since
    // `overdueSince` to make a burst of the bytes the device holds.
    bool ReplyOnItsWay(std::unique_lock<std::mutex>& lock, std::uint64_t overdueSince);

    platform::DeviceOpener& opener_;
    platform::Clock& clock_;
    std::unique_ptr<platform::SerialDevice> PortHandle;
    std::unique_ptr<SerialInThread> ReaderThread;
    std::string portName_;  // of the port open, for the trace
    // The speed the port was last opened at, and the one its line runs at as the device then
    // answered (nothing when it could not tell).
    std::uint32_t speedAsked_ = 0;
    std::optional<std::uint32_t> speedInForce_;
    std::optional<platform::PortError> lastError_;

    // The hand-over between the reader and WaitReply. The design's own field names are kept as
    // they stand (a trace speaks of them); the members it does not name end in an underscore.
    std::mutex ReplyLock;
    std::condition_variable replyPublished_;
    std::array<std::uint8_t, kReplyBufferSize> ReaderBuffer{};
    std::uint32_t replyLength = 0;
    bool replyReady = false;
    // The reader holds the first bytes of a burst and waits for its silence.
    bool burstArriving_ = false;
    // Turns of the reader's loop that ended, with a burst or without.
    std::uint64_t readerTurns_ = 0;
    // The device's count of bytes delivered, as of the reader's last turn's end: every byte up to
    // it is in a published burst or was dropped with its turn.
    std::uint64_t bytesFramed_ = 0;
    // Set once the reader has ended on a failed read, with why; every wait then fails at once.
    std::optional<platform::PortError> readerFault_;
};

}  // namespace brenvo::serial
