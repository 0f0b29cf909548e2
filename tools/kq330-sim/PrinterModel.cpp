/*
 * Simulates the printer itself, with time counted from when it was seated. The host's bytes enter
 * through Receive and go to the firmware's command parser or, after a loader entry, to the loader.
 * Replies pass through Send, which applies the scripted reply faults, and wait in the outbox until
 * TakeOutput hands them over. Nothing runs by itself: the owner has to call Poll for power
 * switches, CTS flaps, floods and timeouts, and NextDueIn tells how long it may wait. Power state,
 * outbox and half-read command are shared by these paths, and SwitchOff resets them together.
 */
#include "PrinterModel.h"

#include <algorithm>
#include <utility>

namespace brenvo::sim {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFs = 0x1C;
constexpr std::uint8_t kIdentify = 0xC3;
constexpr std::uint8_t kInformation = 0xC7;
constexpr std::uint8_t kInterface = 0xE5;
// FeedFirmware checks these bytes as they arrive; the information block follows them at offset 3.
constexpr std::array<std::uint8_t, 3> kLoaderEntryStart = {kFs, 0x4D, 0xC7};

// Byte 0 of each reply: the host never looks at it; a letter makes the log readable.
constexpr std::uint8_t kIdentifyLead = 'I';
constexpr std::uint8_t kInformationLead = 'V';
constexpr std::uint8_t kInterfaceLead = 'E';
constexpr std::size_t kInformationReplySize = 31;
// With 31 bytes in the reply, a block starting here has room for 19.
constexpr std::size_t kInformationBlockAt = 12;
constexpr std::size_t kInterfaceReplySize = 12;
constexpr std::size_t kInterfaceByteAt = 10;

// A flood is handed out in slices this far apart: far below the host's 150 ms end-of-burst
// silence, so the host sees one stream without a gap.
constexpr Millis kFloodSliceMs = 10;
// What a flood is made of: no digit where an identify reply has its model code, and neither
// 06 nor 15 where a loader answer has its code, wherever the host's burst happens to start.
constexpr std::array<std::uint8_t, 4> kFloodPattern = {0xA5, 0x5A, 0x3F, 0xC0};
// A start bit, eight data bits and a stop bit: 9600 bit/s carries 960 bytes a second.
constexpr double kBitsPerByte = 10.0;

std::string Label(const ReplyTarget& target)
{
    return DescribeTarget(target) + " reply";
}

}  // namespace

// The line speed is copied from the profile before the body moves it away. Seat leaves it alone
// later on, since it belongs to the port and not to the printer plugged into it.
PrinterModel::PrinterModel(PrinterProfile profile, const FaultScript& faults,
                           platform::Clock& clock, SimLog& log, EventSink onEvent)
    : clock_(clock), log_(log), onEvent_(std::move(onEvent)), lineBaud_(profile.firmwareBaud)
{
    Seat(std::move(profile), faults);
}

// Gives every per-printer field its starting value, so that nothing of the printer before it shows
// through. A new per-printer field has to be reset here too.
void PrinterModel::Seat(PrinterProfile profile, const FaultScript& faults)
{
    profile_ = std::move(profile);
    start_ = clock_.TickCount();
    // The callback holds `this`, so the model must stay where it is while the loader lives.
    loader_.emplace(faults, log_, [this](std::string_view text) { Event(text); });
    silentFirstIdentifyScripted_ = faults.silentFirstIdentify;
    noInformationReply_ = faults.noInformationReply;
    garbage_ = faults.garbageReplies;
    split_ = faults.splitReplies;
    splitPauseMs_ = faults.splitPauseMs;
    powerSwitches_.clear();
    for (const auto at : faults.powerOffAt) {
        powerSwitches_.push_back({at, false});
    }
    for (const auto at : faults.powerOnAt) {
        powerSwitches_.push_back({at, true});
    }
    // Off entries were added first and the sort is stable, so an off and an on both at 5000 ms run
    // in that order and leave the printer on.
    SortPowerSwitches();
    flood_ = faults.flood;
    flap_ = faults.ctsFlap;
    powerCycleAfterUpdate_ = faults.powerCycleAfterUpdate;

    plugged_ = true;
    powered_ = profile_.poweredAtStart;
    inLoader_ = false;
    loaderEntries_ = 0;
    // Armed here only if the printer starts powered; otherwise PowerOn arms it.
    identifySilencePending_ = faults.silentFirstIdentify && powered_;
    transfersAtStart_ = 0;
    ctsHeldDown_ = false;
    nextFlapAt_ = flap_ ? flap_->at : 0;
    flapsDone_ = 0;
    flooding_ = false;
    floodLeft_.reset();
    floodSince_ = 0;
    floodSent_ = 0;
    command_.clear();
    commandAt_ = 0;
    text_ = 0;
    outbox_.clear();
    outboxHeld_ = 0;
    quietSince_ = 0;
}

void PrinterModel::Plug(PrinterProfile profile, const FaultScript& faults)
{
    // A newly plugged printer starts switched on, whatever its profile says.
    profile.poweredAtStart = true;
    Seat(std::move(profile), faults);
    ++plugs_;
}

void PrinterModel::Unplug()
{
    // Bypasses PowerOff, so the log and the event sink get no "power off: CTS down" for an
    // unplugged printer.
    SwitchOff();
    plugged_ = false;
    // Nothing of its script is to come any more.
    powerSwitches_.clear();
    // A flood or switch still waiting would keep Settled false and NextDueIn busy for a printer
    // that is gone.
    flood_.reset();
    flap_.reset();
    ctsHeldDown_ = false;
}

void PrinterModel::SortPowerSwitches()
{
    std::stable_sort(powerSwitches_.begin(), powerSwitches_.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
}

Millis PrinterModel::Now()
{
    // Counted from Seat, so the times in a fault script start anew with each printer of a queue.
    return platform::Elapsed(start_, clock_.TickCount());
}

void PrinterModel::Event(std::string_view text)
{
    if (onEvent_) {
        onEvent_(text);
    }
}

std::uint32_t PrinterModel::ListeningBaud() const
{
    if (!inLoader_) {
        return profile_.firmwareBaud;
    }
    // The loader's speed hangs on the same interface byte that InterfaceReply sends, so a host can
    // learn it before it enters the loader.
    return profile_.interfaceByte == '2' ? kLoaderBaudOther : kLoaderBaudSerial;
}

void PrinterModel::SetLineSpeed(std::uint32_t baud)
{
    if (baud != lineBaud_) {
        log_.Line("line speed " + std::to_string(baud) + " bit/s");
    }
    lineBaud_ = baud;
}

void PrinterModel::PowerOff()
{
    if (!powered_) {
        return;
    }
    SwitchOff();
    log_.Line("power off");
    Event("power off: CTS down");
}

void PrinterModel::SwitchOff()
{
    powered_ = false;
    inLoader_ = false;
    StopFlood("power off");
    // Replies not yet taken are lost with the power. The held sum must drop to 0 with them, or it
    // would no longer match the queue.
    outbox_.clear();
    outboxHeld_ = 0;
    command_.clear();
    text_ = 0;
    loader_->DiscardPartial();
}

void PrinterModel::PowerOn()
{
    if (!plugged_) {
        log_.Line("no printer plugged: nothing to switch on");
        Event("no printer plugged: nothing to switch on");
        return;
    }
    if (powered_) {
        return;
    }
    powered_ = true;
    quietSince_ = Now();
    // Armed again at each power-on, so the first identify after every start goes unanswered when
    // the script says so.
    identifySilencePending_ = silentFirstIdentifyScripted_;
    // The new firmware runs from the first start after it was written and checked.
    if (!profile_.updatedVersion.empty() && loader_->TransfersEnded() != transfersAtStart_ &&
        loader_->Report().checked) {
        profile_.version = profile_.updatedVersion;
    }
    // Moves the mark for the next start. With a checked image, a count of 1 against a mark of 0
    // brings in the new version; at the next start 1 against 1 changes nothing.
    transfersAtStart_ = loader_->TransfersEnded();
    log_.Line("power on");
    Event("power on: CTS up, firmware " + profile_.version + " listening at " +
          std::to_string(profile_.firmwareBaud) + " bit/s");
}

void PrinterModel::Receive(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return;
    }
    // Bytes the printer cannot hear still count as activity for QuietFor.
    quietSince_ = Now();
    if (!powered_) {
        log_.Line("rx " + std::to_string(bytes.size()) + " bytes while " +
                  (plugged_ ? "switched off" : "no printer is plugged") + ": unheard");
        return;
    }
    // Speed and format are tested once for the whole block, which is then either heard or taken as
    // noise.
    if (lineBaud_ != ListeningBaud() || !lineFormatOk_) {
        log_.Line("rx " + std::to_string(bytes.size()) + " bytes at " + std::to_string(lineBaud_) +
                  " bit/s while the printer listens at " + std::to_string(ListeningBaud()) +
                  " bit/s 8N1: heard as noise (" + HexPreview(bytes) + ")");
        return;
    }
    if (inLoader_) {
        // The end of an update is found by comparing the loader's count before and after the feed.
        const std::uint32_t endedBefore = loader_->TransfersEnded();
        auto replies = loader_->Feed(bytes, Now());
        // Bytes that draw no reply, such as part of a frame, do not stop an open-ended flood.
        if (!replies.empty()) {
            HeardCommand();
        }
        for (auto& reply : replies) {
            Send(std::move(reply));
        }
        if (loader_->TransfersEnded() != endedBefore) {
            SchedulePowerCycle();
        }
        return;
    }
    FeedFirmware(bytes);
}

// Parses one byte at a time. The half-read command is kept between calls, so a command may come in
// pieces; while there is none, bytes count as plain text until ESC or FS. An ESC command is whole
// at two bytes, a loader entry at kLoaderEntrySize.
void PrinterModel::FeedFirmware(std::span<const std::uint8_t> bytes)
{
    const Millis now = Now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        if (command_.empty()) {
            if (byte == kEsc || byte == kFs) {
                // Logs the text before the command that ends it, so the log keeps the order of
                // arrival.
                FlushText();
                command_.push_back(byte);
                commandAt_ = now;
            } else {
                ++text_;
            }
            continue;
        }
        command_.push_back(byte);
        commandAt_ = now;
        if (command_[0] == kEsc) {
            HandleCommand();
            command_.clear();
        } else if (command_.size() <= kLoaderEntryStart.size() &&
                   byte != kLoaderEntryStart[command_.size() - 1]) {
            // Up to the third byte, each must match the entry's start: 1C 4D goes on, 1C 20 ends
            // here. Later bytes are judged only once the entry is whole.
            log_.Line("rx " + HexPreview(command_) + ": no command of this printer, ignored");
            command_.clear();
        } else if (command_.size() == kLoaderEntrySize) {
            HandleLoaderEntry();
            command_.clear();
            if (inLoader_) {
                // The rest came at the firmware's speed, which the loader does not listen at.
                if (const auto rest = bytes.size() - i - 1; rest > 0) {
                    log_.Line("rx " + std::to_string(rest) +
                              " more bytes at the old speed: noise to the loader");
                }
                // No text is left to flush: the FS that began this entry already did that.
                return;
            }
        }
    }
    FlushText();
}

void PrinterModel::FlushText()
{
    if (text_ > 0) {
        log_.Line("rx " + std::to_string(text_) +
                  " bytes of plain text (a real printer prints them)");
        text_ = 0;
    }
}

void PrinterModel::HandleCommand()
{
    // Comes before the command is looked at, so an unknown one, or one the script leaves
    // unanswered, also ends an open-ended flood.
    HeardCommand();
    switch (command_[1]) {
        case kIdentify:
            log_.Line("rx identify: 1B C3");
            if (identifySilencePending_) {
                identifySilencePending_ = false;
                log_.Line("fault: the first identify after power-on gets no answer");
                return;
            }
            Send({IdentifyReply(), {ReplyKind::Identify, 0}});
            return;
        case kInformation:
            log_.Line("rx information: 1B C7");
            if (noInformationReply_) {
                log_.Line("fault: information command unanswered");
                return;
            }
            Send({InformationReply(), {ReplyKind::Information, 0}});
            return;
        case kInterface:
            log_.Line("rx interface: 1B E5");
            Send({InterfaceReply(), {ReplyKind::Interface, 0}});
            return;
        default:
            log_.Line("rx " + HexPreview(command_) + ": no command of this printer, ignored");
            return;
    }
}

// Tests the checksum first, then whether the entry carries the block this printer gives out in
// InformationReply. A refusal sends nothing and leaves the firmware running, so the host meets
// only silence.
void PrinterModel::HandleLoaderEntry()
{
    HeardCommand();
    log_.Line("rx loader entry: " + HexPreview(command_));
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < kLoaderEntrySize; ++i) {
        // Folds in all bytes but the last, which must equal the result; the fixed start alone
        // gives 1C xor 4D xor C7 = 96 hex.
        x = static_cast<std::uint8_t>(x ^ command_[i]);
    }
    if (x != command_[kLoaderEntrySize - 1]) {
        log_.Line("loader entry refused: XOR wrong");
        return;
    }
    if (!std::equal(profile_.infoBlock.begin(), profile_.infoBlock.end(), command_.begin() + 3)) {
        log_.Line("loader entry refused: not this printer's information block");
        return;
    }
    // The answer still has to wait in the outbox, while the loader takes over at once: the next
    // bytes must already come at the loader's speed.
    Send({Bytes(kReplyAck.begin(), kReplyAck.end()), {ReplyKind::LoaderEntry, 0}});
    inLoader_ = true;
    ++loaderEntries_;
    loader_->Enter();
    // ListeningBaud depends on inLoader_, so this has to follow the switch to name the loader's
    // speed.
    Event("loader started, listening at " + std::to_string(ListeningBaud()) + " bit/s");
}

// Uses up one count of the first entry for this target that has any left, so several entries for
// one target are spent in their order.
bool PrinterModel::TakeFault(std::vector<ReplyFault>& faults, const ReplyTarget& target)
{
    for (auto& fault : faults) {
        if (fault.target == target && fault.times > 0) {
            --fault.times;
            return true;
        }
    }
    return false;
}

void PrinterModel::Send(Reply reply)
{
    std::string label = Label(reply.target);
    // Garbage goes first, so a reply with both faults has its garbage cut in two.
    if (TakeFault(garbage_, reply.target)) {
        log_.Line("fault: " + label + " replaced by garbage");
        reply.bytes.assign(kGarbageReply.begin(), kGarbageReply.end());
        label += " (garbage)";
    }
    Millis due = Now() + profile_.replyDelayMs;
    if (!outbox_.empty()) {
        // A reply never falls due before the one queued ahead of it, because TakeOutput stops at
        // the first that is not due. After a split, the next reply therefore waits for the second
        // part.
        due = std::max(due, outbox_.back().due);
    }
    // The size is tested first, so a one-byte reply does not use up a split. A reply of 31 bytes
    // goes out as 15 and 16.
    if (reply.bytes.size() >= 2 && TakeFault(split_, reply.target)) {
        const auto half = static_cast<std::ptrdiff_t>(reply.bytes.size() / 2);
        log_.Line("fault: " + label + " split in two with a pause of " +
                  std::to_string(splitPauseMs_) + " ms");
        Queue(
            {due, Bytes(reply.bytes.begin(), reply.bytes.begin() + half), label + " (first part)"});
        Queue({due + splitPauseMs_, Bytes(reply.bytes.begin() + half, reply.bytes.end()),
               label + " (second part)", splitPauseMs_});
        return;
    }
    Queue({due, std::move(reply.bytes), std::move(label)});
}

// Everything enters the outbox here, so that outboxHeld_ grows by what TakeOutput later takes off
// for the same item.
void PrinterModel::Queue(Pending item)
{
    outboxHeld_ += HeldBy(item);
    outbox_.push_back(std::move(item));
}

Bytes PrinterModel::TakeOutput()
{
    const Millis now = Now();
    Bytes out = TakeFlood(now);
    while (!outbox_.empty() && outbox_.front().due <= now) {
        auto& item = outbox_.front();
        log_.Line("tx " + item.label + ": " + HexPreview(item.bytes));
        out.insert(out.end(), item.bytes.begin(), item.bytes.end());
        outboxHeld_ -= HeldBy(item);
        outbox_.pop_front();
        // A pause inside a reply counts from when its first part really left, however late
        // the host came to take it.
        if (!outbox_.empty() && outbox_.front().pauseBefore > 0) {
            // With a pause of 200 ms, a second part due at 220 whose first part left only at 300
            // moves to 500. Otherwise a late host would get both parts in one burst.
            outbox_.front().due = std::max(outbox_.front().due, now + outbox_.front().pauseBefore);
            break;
        }
    }
    if (!out.empty()) {
        quietSince_ = now;
    }
    return out;
}

bool PrinterModel::Settled() const
{
    // An open transfer counts as unfinished work unless the loader reports its cable pulled. A CTS
    // flap is not looked at below, so an endless one does not stop the quiet time.
    const bool transferOpen = inLoader_ && loader_->TransferOpen() && !loader_->CablePulled();
    return outbox_.empty() && powerSwitches_.empty() && !flood_ && !flooding_ && !transferOpen;
}

Millis PrinterModel::QuietFor()
{
    const Millis now = Now();
    if (!Settled()) {
        // While anything is unfinished each call restarts the count and gives 0. Quiet time thus
        // runs from the last such call or the last bytes in or out, and the caller has to ask
        // regularly.
        quietSince_ = now;
    }
    return now - quietSince_;
}

void PrinterModel::Poll()
{
    // Power switches run before floods: a flood scripted for the same moment as a power-on needs
    // the power up, or StartFlood turns it down.
    while (!powerSwitches_.empty() && powerSwitches_.front().at <= Now()) {
        const bool on = powerSwitches_.front().on;
        powerSwitches_.erase(powerSwitches_.begin());
        if (on) {
            PowerOn();
        } else {
            PowerOff();
        }
    }
    const Millis now = Now();
    // Runs without power too, so a flap keeps its rhythm while the printer is off.
    RunFlapAndFlood(now);
    if (!powered_) {
        return;
    }
    if (!command_.empty() && platform::Elapsed(commandAt_, now) > kStaleFrameMs) {
        log_.Line("rx " + HexPreview(command_) + ": command never completed, dropped");
        command_.clear();
    }
    if (inLoader_) {
        for (auto& reply : loader_->Poll(now)) {
            Send(std::move(reply));
        }
    }
}

// Gives the shortest wait until Poll or TakeOutput has something to do: 0 when it is overdue, none
// when nothing is pending. A new timed action must be considered here, or the owner may sleep past
// it.
std::optional<Millis> PrinterModel::NextDueIn()
{
    const Millis now = Now();
    std::optional<Millis> next;
    const auto consider = [&](Millis at) {
        const Millis in = at > now ? at - now : 0;
        next = next ? std::min(*next, in) : in;
    };
    if (!outbox_.empty()) {
        consider(outbox_.front().due);
    }
    if (!powerSwitches_.empty()) {
        consider(powerSwitches_.front().at);
    }
    if (flap_) {
        consider(nextFlapAt_);
    }
    if (flood_) {
        consider(flood_->at);
    }
    if (flooding_) {
        consider(now + kFloodSliceMs);
    }
    if (!command_.empty()) {
        // Poll drops a command only when it is older than kStaleFrameMs, so waking one millisecond
        // earlier would find nothing to do.
        consider(commandAt_ + kStaleFrameMs + 1);
    }
    // The loader's deadline counts only while the loader runs, as Poll asks it for replies only
    // then.
    if (const auto deadline = loader_->Deadline(); inLoader_ && deadline) {
        consider(*deadline);
    }
    return next;
}

void PrinterModel::RunFlapAndFlood(Millis now)
{
    // Catches up on every change missed since the last call: with a start at 1000, a period of 500
    // and now 2100, CTS changes three times and the next change is due at 2500.
    while (flap_ && nextFlapAt_ <= now) {
        if (flapsDone_ == 0) {
            log_.Line("fault: CTS starts to flap every " + std::to_string(flap_->period) + " ms");
        }
        ctsHeldDown_ = !ctsHeldDown_;
        ++flapsDone_;
        nextFlapAt_ += flap_->period;
        // From a line that was up, an odd count ends with CTS held down and an even one with it
        // up.
        if (flap_->count && flapsDone_ >= *flap_->count) {
            log_.Line("fault: CTS stops flapping after " + std::to_string(flapsDone_) +
                      " changes, " + (ctsHeldDown_ ? "held down" : "up"));
            flap_.reset();
        }
    }
    if (flood_ && flood_->at <= now) {
        // The size is copied out first, because the reset destroys the script entry it sits in.
        const auto bytes = flood_->bytes;
        flood_.reset();
        StartFlood(bytes);
    }
}

void PrinterModel::StartFlood(std::optional<std::uint32_t> bytes)
{
    if (!powered_) {
        log_.Line("fault: a flood asked for while the power is off: no flood");
        return;
    }
    flooding_ = true;
    // Without a size the flood runs until HeardCommand or a power-off stops it.
    floodLeft_ = bytes;
    floodSince_ = Now();
    floodSent_ = 0;
    const std::string what =
        "flood starts at " + std::to_string(lineBaud_) + " bit/s, " +
        (bytes ? std::to_string(*bytes) + " bytes" : std::string("until the next command"));
    log_.Line("fault: " + what);
    Event(what);
}

void PrinterModel::StartCtsFlap(Millis period, std::optional<std::uint32_t> count)
{
    // Replaces a flap already running. CTS keeps its present level, and the first change turns
    // that over.
    flap_ = CtsFlap{Now(), period, count};
    nextFlapAt_ = flap_->at;
    flapsDone_ = 0;
    // Makes the first change now instead of at the owner's next Poll.
    Poll();
}

Bytes PrinterModel::TakeFlood(Millis now)
{
    if (!flooding_) {
        return {};
    }
    const double perMs = lineBaud_ / (kBitsPerByte * 1000.0);
    // Counts the bytes due since the flood began and takes off those sent, so fractions are not
    // lost between slices. At 9600 bit/s, 0.96 bytes a millisecond, 10 ms give 9 bytes and 20 ms
    // give 19, so the second slice has 10.
    const auto due =
        static_cast<std::uint64_t>(platform::Elapsed(floodSince_, now) * perMs) - floodSent_;
    std::uint64_t count = due;
    if (floodLeft_) {
        count = std::min<std::uint64_t>(count, *floodLeft_);
        *floodLeft_ -= static_cast<std::uint32_t>(count);
    }
    Bytes out(static_cast<std::size_t>(count));
    for (auto& byte : out) {
        // Indexed by the running total, so the pattern goes on unbroken from one slice to the
        // next.
        byte = kFloodPattern[floodSent_++ % kFloodPattern.size()];
    }
    // An empty optional never equals 0, so a flood without a size does not end here.
    if (floodLeft_ == 0u) {
        StopFlood("all its bytes sent");
    }
    return out;
}

void PrinterModel::StopFlood(std::string_view why)
{
    // Lets callers such as SwitchOff stop a flood without asking whether one runs, and keeps a
    // false end out of the log.
    if (!flooding_) {
        return;
    }
    flooding_ = false;
    const std::string what =
        "flood over after " + std::to_string(floodSent_) + " bytes: " + std::string(why);
    log_.Line(what);
    Event(what);
}

void PrinterModel::HeardCommand()
{
    // A flood with a set size goes on through commands until its bytes are sent.
    if (flooding_ && !floodLeft_) {
        StopFlood("the printer heard a command");
    }
}

void PrinterModel::SchedulePowerCycle()
{
    if (!powerCycleAfterUpdate_) {
        return;
    }
    // The reply delay is added so that the pause counts from when the end frame's answer normally
    // falls due. With a delay of 20 and a pause of 3000 the power goes off after 3020 ms; going
    // off sooner could empty the outbox with the answer still in it.
    const Millis off = Now() + profile_.replyDelayMs + *powerCycleAfterUpdate_;
    log_.Line("power cycle due in " + std::to_string(off - Now()) + " ms");
    powerSwitches_.push_back({off, false});
    powerSwitches_.push_back({off + kPowerCycleOffMs, true});
    SortPowerSwitches();
}

// Forgets only what was half received; replies already in the outbox stay.
void PrinterModel::Purge()
{
    command_.clear();
    loader_->DiscardPartial();
}

Bytes PrinterModel::IdentifyReply() const
{
    // Built byte by byte: GCC 12 at -O2 mistakes a range insert into a one-byte vector for an
    // out-of-bounds copy.
    Bytes reply;
    // Two more than the model code: the lead byte before it and the closing NUL.
    reply.reserve(profile_.model.size() + 2);
    reply.push_back(kIdentifyLead);
    for (const char c : profile_.model) {
        reply.push_back(static_cast<std::uint8_t>(c));
    }
    reply.push_back(0x00);
    return reply;
}

Bytes PrinterModel::InformationReply() const
{
    Bytes reply(kInformationReplySize, 0x00);
    reply[0] = kInformationLead;
    // Nine characters at most fit before byte 10; an 8-character version leaves byte 9 NUL.
    std::copy_n(profile_.version.begin(), std::min<std::size_t>(profile_.version.size(), 9),
                reply.begin() + 1);
    // Bytes 10 and 11: something the host skips; a fixed pair shows it does.
    reply[10] = 0x01;
    reply[11] = 0x02;
    std::copy(profile_.infoBlock.begin(), profile_.infoBlock.end(),
              reply.begin() + kInformationBlockAt);
    return reply;
}

Bytes PrinterModel::InterfaceReply() const
{
    Bytes reply(kInterfaceReplySize, 0x00);
    reply[0] = kInterfaceLead;
    // The other bytes after the lead stay 0.
    reply[kInterfaceByteAt] = profile_.interfaceByte;
    return reply;
}

}  // namespace brenvo::sim
