#pragma once
// One KQ330 printer as seen from its serial connector: power and CTS, the normal firmware with
// its identify, information and interface commands, the loader-entry command, and the loader.
// It knows no transport: a host (the RFC 2217 server, or a test) hands it the bytes it hears
// with the line speed they came at, and collects what it sends when that is due. The printer at
// the connector may be taken off and another put on, as a technician working a queue does; the
// line's speed and format are the port's and stay.
//
// Not thread-safe: one thread drives it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Loader.h"
#include "SimConfig.h"
#include "SimLog.h"
#include "platform/Clock.h"

namespace brenvo::sim {

inline constexpr std::uint32_t kLoaderBaudSerial = 57600;
inline constexpr std::uint32_t kLoaderBaudOther = 115200;
inline constexpr std::size_t kLoaderEntrySize = 23;

// Never a byte of a valid reply where the host looks: no digits at identify offsets 1..5, no
// 06 or 15 at the start of a loader answer.
inline constexpr std::array<std::uint8_t, 4> kGarbageReply = {0x3F, 0xA5, 0x5A, 0x3F};

class PrinterModel {
public:
    using EventSink = std::function<void(std::string_view)>;

    // `onEvent` hears state changes worth telling a person (power, loader, update outcome).
    PrinterModel(PrinterProfile profile, const FaultScript& faults, platform::Clock& clock,
                 SimLog& log, EventSink onEvent = {});

    // The host's side of the line: its speed, and whether it uses 8 data bits, no parity and one
    // stop bit. The printer hears nothing but noise unless both match what it listens with.
    void SetLineSpeed(std::uint32_t baud);
    std::uint32_t LineSpeed() const { return lineBaud_; }
    void SetLineFormatOk(bool ok) { lineFormatOk_ = ok; }

    // Bytes that reached the printer's connector.
    void Receive(std::span<const std::uint8_t> bytes);
    // Runs what is due by now: scheduled power switching, a frame that stopped half-way.
    void Poll();
    // The bytes the printer sends that are due by now (empty when none).
    Bytes TakeOutput();
    // Milliseconds until Poll or TakeOutput next has something to do, if anything is scheduled.
    std::optional<Millis> NextDueIn();
    // Something the printer means to send has not been taken yet.
    bool HasPendingOutput() const { return !outbox_.empty(); }
    // What the replies not yet taken hold, their labels and bookkeeping included.
    std::size_t PendingOutputBytes() const { return outboxHeld_; }
    // The host purged the line: a frame in progress is given up, since the rest of it is not
    // coming. What the printer has yet to send it still sends: a purge does not reach into it.
    void Purge();

    void PowerOff();
    void PowerOn();
    bool PoweredOn() const { return powered_; }

    // Another printer at the connector: the one there is gone, and this one comes on switched on,
    // as `profile` and `faults` say, with a fresh state (its loader never entered, no image) and
    // its scheduled moments counted from now.
    void Plug(PrinterProfile profile, const FaultScript& faults);
    // The printer taken off for good: CTS down and no answers, as switched off, and nothing
    // switches it on again.
    void Unplug();
    bool Plugged() const { return plugged_; }
    // How many printers have been plugged since the first (which came with the model).
    std::uint32_t Plugs() const { return plugs_; }
    // How long the printer has been left alone: nothing heard, nothing sent, not switched on, and
    // nothing under way that it or the host is in the middle of (a reply still to go out, a power
    // switch or flood still to come, a transfer its loader still takes part in, unless its cable
    // was pulled).
    Millis QuietFor();
    // Down while the power is off, and while a flapping connector holds it down.
    bool Cts() const { return powered_ && !ctsHeldDown_; }
    bool Flooding() const { return flooding_; }
    // Faults started at once (from the console) rather than at a time set in the script.
    // A flood of `bytes` bytes, or until the next command; none while the power is off.
    void StartFlood(std::optional<std::uint32_t> bytes);
    // CTS toggled every `period` ms from now on, `count` times or for ever.
    void StartCtsFlap(Millis period, std::optional<std::uint32_t> count);

    bool InLoader() const { return inLoader_; }
    bool LoaderEverEntered() const { return loaderEntries_ > 0; }
    std::uint32_t LoaderEntries() const { return loaderEntries_; }
    // The speed the printer listens at now: its firmware's, or its loader's.
    std::uint32_t ListeningBaud() const;

    // True once after the fault script pulled the cable.
    bool TakeDropRequest() { return loader_->TakeDropRequest(); }
    bool CablePulled() const { return loader_->CablePulled(); }

    const TransferReport& Report() const { return loader_->Report(); }
    // How many transfers have come to their end frame so far, and how many of them checked.
    std::uint32_t TransfersEnded() const { return loader_->TransfersEnded(); }
    std::uint32_t TransfersChecked() const { return loader_->TransfersChecked(); }
    const Bytes& Image() const { return loader_->Image(); }

    // The replies as the firmware lays them out.
    Bytes IdentifyReply() const;
    Bytes InformationReply() const;
    Bytes InterfaceReply() const;

private:
    struct Pending {
        Millis due;
        Bytes bytes;
        std::string label;
        Millis pauseBefore = 0;  // at least this long after the item before it went out
    };
    static std::size_t HeldBy(const Pending& item)
    {
        return sizeof(Pending) + item.bytes.size() + item.label.size();
    }
    struct PowerSwitch {
        Millis at;
        bool on;
    };

    // Puts the printer of `profile` and `faults` at the connector, fresh.
    void Seat(PrinterProfile profile, const FaultScript& faults);
    void SwitchOff();
    bool Settled() const;
    Millis Now();
    void Event(std::string_view text);
    void FeedFirmware(std::span<const std::uint8_t> bytes);
    void HandleCommand();
    void HandleLoaderEntry();
    void Send(Reply reply);
    bool TakeFault(std::vector<ReplyFault>& faults, const ReplyTarget& target);
    void FlushText();
    void RunFlapAndFlood(Millis now);
    void StopFlood(std::string_view why);
    Bytes TakeFlood(Millis now);
    void SchedulePowerCycle();
    void Queue(Pending item);
    void SortPowerSwitches();
    void HeardCommand();

    // Seat sets every member afresh for the printer at the connector, but the clock, the log, the
    // event sink, the count of plugs, and the line's speed and format, which are the port's.
    PrinterProfile profile_;
    platform::Clock& clock_;
    SimLog& log_;
    EventSink onEvent_;
    Millis start_;
    std::optional<Loader> loader_;

    bool silentFirstIdentifyScripted_;
    bool noInformationReply_;
    std::vector<ReplyFault> garbage_;
    std::vector<ReplyFault> split_;
    Millis splitPauseMs_;
    std::vector<PowerSwitch> powerSwitches_;  // in time order, used up as they happen
    std::optional<Flood> flood_;              // until it starts
    std::optional<CtsFlap> flap_;             // until it is over
    std::optional<Millis> powerCycleAfterUpdate_;

    bool plugged_ = true;
    std::uint32_t plugs_ = 0;
    bool powered_;
    bool inLoader_ = false;
    std::uint32_t loaderEntries_ = 0;
    bool identifySilencePending_ = false;
    std::uint32_t transfersAtStart_ = 0;
    std::uint32_t lineBaud_;
    bool lineFormatOk_ = true;

    bool ctsHeldDown_ = false;
    Millis nextFlapAt_ = 0;
    std::uint32_t flapsDone_ = 0;

    bool flooding_ = false;
    std::optional<std::uint32_t> floodLeft_;  // none: until the next command
    Millis floodSince_ = 0;
    std::uint64_t floodSent_ = 0;

    Bytes command_;  // a firmware command in progress
    Millis commandAt_ = 0;
    std::size_t text_ = 0;  // bytes the firmware would print, not yet logged

    std::deque<Pending> outbox_;
    std::size_t outboxHeld_ = 0;
    Millis quietSince_ = 0;  // since when nothing passed the connector (see QuietFor)
};

}  // namespace brenvo::sim
