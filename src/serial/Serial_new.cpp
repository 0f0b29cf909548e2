#include "serial/Serial_new.h"

#include <cstring>
#include <exception>
#include <stop_token>
#include <thread>

#include "platform/Trace.h"
#include "serial/BurstFramer.h"

namespace brenvo::serial {

namespace {

using platform::lcFrames;
using platform::Millis;
using platform::ReadStatus;

// How often a waiter looks for a burst: a reply is handed over at most this long after it came.
constexpr Millis kReplyPoll = 20;
// How long a reopen that a network port turned away waits before it tries again: a server that
// has not yet seen the old connection end sees it a round trip or so later, and many tries fit
// in a printer loader's start-up without flooding the server or the trace.
constexpr Millis kReopenRetrySpacing = 500;

// A wait that runs out while bytes are on their way gives the reader this many turns to begin a
// burst with them before it calls the reply missing: bytes that the device reports but that no
// turn makes into a burst were not data (a network server's own messages).
constexpr unsigned kTurnsForWaitingInput = 3;

// What a timed-out wait leaves at the start of the buffer, so that no caller mistakes the
// cleared buffer for a reply of zeros.
constexpr std::uint8_t kTimeoutMark = 0x39;
constexpr std::size_t kTimeoutMarkLength = 6;

Millis TimeoutOf(WaitKind kind)
{
    switch (kind) {
        case WaitKind::Long:
            return kLongReplyTimeout;
        case WaitKind::Medium:
            return kMediumReplyTimeout;
        case WaitKind::Short:
            return kShortReplyTimeout;
    }
    return kLongReplyTimeout;
}

// The causes for which a network port is worth opening again a moment later: its server is
// there, but not yet ready for us.
bool TurnedAway(platform::PortFault fault)
{
    return fault == platform::PortFault::ConnectionRefused ||
           fault == platform::PortFault::ConnectionLost || fault == platform::PortFault::NoAnswer;
}

}  // namespace

// The reader: turns what the device delivers into bursts and publishes each one. It runs from
// its construction; its destruction asks it to stop, wakes the read it may sit in, and waits for
// it. It hands nothing to the UI thread, so that wait cannot wait on the UI thread.
class SerialInThread {
public:
    SerialInThread(Serial_new& link, platform::SerialDevice& device)
        : link_(link),
          device_(device),
          thread_([this](const std::stop_token& stop) { Execute(stop); })
    {
    }
    SerialInThread(const SerialInThread&) = delete;
    SerialInThread& operator=(const SerialInThread&) = delete;

private:
    void Execute(const std::stop_token& stop)
    {
        const std::stop_callback wake(stop, [this] { device_.Wake(); });
        while (!stop.stop_requested()) {
            std::size_t length = 0;
            const ReadStatus status =
                ReadBurst(device_, burst_, length, [this] { link_.BurstBegun(); });
            if (status == ReadStatus::Data) {
                bytesRead = static_cast<std::uint32_t>(length);
                link_.Publish(burst_.data(), bytesRead);
            } else if (status == ReadStatus::Failed) {
                link_.ReaderFailed(device_.Fault());
                return;
            } else {
                link_.TurnEnded();
            }
        }
    }

    Serial_new& link_;
    platform::SerialDevice& device_;
    // The read fills the reader's own buffer; only the copy into ReaderBuffer takes ReplyLock.
    std::array<std::uint8_t, kReplyBufferSize> burst_{};
    std::uint32_t bytesRead = 0;  // of the current read
    // Last, so that it starts once everything it uses exists and stops before any of it goes.
    std::jthread thread_;
};

Serial_new::Serial_new(platform::DeviceOpener& opener, platform::Clock& clock)
    : opener_(opener), clock_(clock)
{
}

Serial_new::~Serial_new()
{
    ClosePort();
}

bool Serial_new::OpenPort(const std::string& name, std::uint32_t speed)
{
    // Callers close first; should one not, the old reader must not outlive its device.
    if (PortHandle) {
        ClosePort();
    }
    return OpenAs(name, speed, nullptr);
}

bool Serial_new::ReopenPort(const std::string& name, std::uint32_t speed, Millis retryFor)
{
    if (!PortHandle) {
        lastError_ = platform::PortError{
            platform::PortFault::ConnectionLost, name + " já estava fechada", {}};
        return false;
    }
    Reopening reopening{PortHandle->Identity(), PortHandle->HandOverLineToRestore()};
    const bool mayStayHeld = PortHandle->MayStayHeldAfterClose();
    ClosePort();
    const Millis closed = clock_.TickCount();
    for (unsigned attempt = 1;; ++attempt) {
        if (OpenAs(name, speed, &reopening)) {
            if (attempt > 1) {
                qCInfo(platform::lcPort, "%s reopened at attempt %u, %u ms after the close",
                       name.c_str(), attempt, platform::Elapsed(closed, clock_.TickCount()));
            }
            return true;
        }
        const Millis spent = platform::Elapsed(closed, clock_.TickCount());
        if (!mayStayHeld || !lastError_ || !TurnedAway(lastError_->fault) || spent > retryFor ||
            retryFor - spent < kReopenRetrySpacing) {
            return false;
        }
        qCInfo(platform::lcPort, "%s turned reopen attempt %u away: trying again in %u ms",
               name.c_str(), attempt, kReopenRetrySpacing);
        clock_.Sleep(kReopenRetrySpacing);
    }
}

bool Serial_new::OpenAs(const std::string& name, std::uint32_t speed, Reopening* reopening)
{
    lastError_.reset();
    platform::PortError why;
    PortHandle = opener_.Open(name, why);
    if (!PortHandle) {
        qCInfo(platform::lcPort, "%s: %s", name.c_str(), why.TraceText().c_str());
        lastError_ = std::move(why);
        return false;
    }
    if (reopening != nullptr) {
        const std::string& identity = reopening->identity;
        if (PortHandle->Identity() != identity) {
            // Neither configured nor read: it is not the port that was open.
            qCInfo(platform::lcPort, "%s reopened as %s, not %s as before: closed again",
                   name.c_str(), PortHandle->Identity().c_str(), identity.c_str());
            lastError_ = platform::PortError{
                platform::PortFault::NoSuchDevice,
                name + " leva agora a " + PortHandle->Identity() + ", não a " + identity,
                {}};
            PortHandle.reset();
            return false;
        }
        // Before anything else can close it, so that even a close on a failed speed puts
        // back what the first open found rather than the raw line the reopen left.
        if (reopening->line) {
            PortHandle->TakeOverLineToRestore(std::move(reopening->line));
        }
    }
    speedAsked_ = speed;
    speedInForce_ = speed;
    if (!PortHandle->Configure(speed)) {
        platform::PortError fault =
            PortHandle->Fault().value_or(platform::SpeedRefusal(speed, std::nullopt));
        qCInfo(platform::lcPort, "%s at %u bit/s: %s", name.c_str(), speed,
               fault.TraceText().c_str());
        const bool lost = fault.fault == platform::PortFault::ConnectionLost;
        speedInForce_ = fault.granted;
        lastError_ = std::move(fault);
        // Nothing will come through a connection that dropped under the speed's answer: a
        // reader on it would only let the watcher wait and blame a missing CTS. Nor may a reopen
        // go on at a speed it did not ask for: the loader it is for listens at that speed only.
        if (lost || reopening != nullptr) {
            PortHandle.reset();
            return false;
        }
        // The user's speed refused leaves the line as it was, and the port is used that way:
        // the printer's firmware may well answer at the speed in force.
    }
    portName_ = name;
    StartReader();
    return true;
}

bool Serial_new::TakesSpeed(std::uint32_t speed)
{
    if (!PortHandle) {
        lastError_ = platform::PortError{
            platform::PortFault::ConnectionLost, portName_ + " já estava fechada", {}};
        return false;
    }
    std::optional<platform::PortError> refusal;
    if (!PortHandle->Configure(speed)) {
        refusal = PortHandle->Fault().value_or(platform::SpeedRefusal(speed, std::nullopt));
        qCInfo(platform::lcPort, "%s does not take %u bit/s: %s", portName_.c_str(), speed,
               refusal->TraceText().c_str());
    }
    // The printer's firmware still listens at the line's old speed, whatever the answer. A line
    // whose speed the device could not tell goes back to the speed it was opened at.
    if (const std::uint32_t back = speedInForce_.value_or(speedAsked_); back != speed) {
        if (!PortHandle->Configure(back) && !refusal) {
            refusal = PortHandle->Fault().value_or(platform::SpeedRefusal(back, std::nullopt));
            qCInfo(platform::lcPort, "%s took %u bit/s but not %u bit/s again: %s",
                   portName_.c_str(), speed, back, refusal->TraceText().c_str());
        }
    }
    if (refusal) {
        lastError_ = std::move(refusal);
        return false;
    }
    return true;
}

std::vector<std::string> Serial_new::ProbePorts(
    const std::vector<std::string>& names, std::vector<std::optional<platform::PortError>>* causes)
{
    // A port this link holds would otherwise count as held by another.
    if (PortHandle) {
        ClosePort();
    }
    // One flag per name, each written by its own thread only; char, not a packed vector<bool>.
    std::vector<char> found(names.size(), 0);
    std::vector<std::optional<platform::PortError>> why(names.size());
    {
        std::vector<std::jthread> probes;
        probes.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            probes.emplace_back([this, &names, &found, &why, i] {
                try {
                    platform::PortError cause;
                    found[i] = opener_.Open(names[i], cause) != nullptr ? 1 : 0;
                    if (found[i] == 0) {
                        why[i] = std::move(cause);
                    }
                } catch (const std::exception& error) {
                    // A probe that cannot be made counts as a port that cannot be opened.
                    found[i] = 0;
                    why[i] =
                        platform::PortError{platform::PortFault::NoSuchDevice, error.what(), {}};
                } catch (...) {
                    found[i] = 0;
                    why[i] = platform::PortError{platform::PortFault::NoSuchDevice, {}, {}};
                }
            });
        }
    }  // every probe joined here
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (found[i] != 0) {
            listed.push_back(names[i]);
        }
    }
    if (causes != nullptr) {
        *causes = std::move(why);
    }
    return listed;
}

bool Serial_new::ClosePort()
{
    StopReader();
    PortHandle.reset();
    {
        std::lock_guard lock(ReplyLock);
        readerFault_.reset();
    }
    return true;
}

void Serial_new::StartReader()
{
    {
        std::lock_guard lock(ReplyLock);
        replyReady = false;
        replyLength = 0;
        burstArriving_ = false;
        bytesFramed_ = PortHandle->BytesDelivered();
        readerFault_.reset();
    }
    ReaderThread = std::make_unique<SerialInThread>(*this, *PortHandle);
}

void Serial_new::StopReader()
{
    ReaderThread.reset();
}

void Serial_new::BurstBegun()
{
    std::lock_guard lock(ReplyLock);
    burstArriving_ = true;
}

void Serial_new::TurnEnded()
{
    const std::uint64_t delivered = PortHandle->BytesDelivered();
    {
        std::lock_guard lock(ReplyLock);
        burstArriving_ = false;
        bytesFramed_ = delivered;
        ++readerTurns_;
    }
    replyPublished_.notify_all();
}

void Serial_new::Publish(const std::uint8_t* burst, std::uint32_t length)
{
    const std::uint64_t delivered = PortHandle->BytesDelivered();
    {
        std::lock_guard lock(ReplyLock);
        std::memcpy(ReaderBuffer.data(), burst, length);
        replyLength = length;
        replyReady = true;
        burstArriving_ = false;
        bytesFramed_ = delivered;
        ++readerTurns_;
    }
    replyPublished_.notify_all();
}

void Serial_new::ReaderFailed(std::optional<platform::PortError> fault)
{
    // A device that cannot say why is still gone.
    platform::PortError error =
        fault.value_or(platform::PortError{platform::PortFault::ConnectionLost, {}, {}});
    if (error.fault != platform::PortFault::ConnectionLost) {
        error = {platform::PortFault::ConnectionLost, error.detail, {}};
    }
    qCInfo(platform::lcPort, "%s: the reader ended: %s", portName_.c_str(),
           error.TraceText().c_str());
    {
        std::lock_guard lock(ReplyLock);
        readerFault_ = std::move(error);
    }
    replyPublished_.notify_all();
}

std::optional<platform::PortError> Serial_new::ReaderFault()
{
    std::lock_guard lock(ReplyLock);
    return readerFault_;
}

int Serial_new::WritePort(const std::uint8_t* bytes, std::size_t length)
{
    if (!PortHandle) {
        return 0;
    }
    if (lcFrames().isDebugEnabled()) {
        qCDebug(lcFrames, "sent %zu: %s", length, platform::HexBytes(bytes, length).c_str());
    }
    // A failed write is not reported: the caller's wait then times out, as for a lost reply.
    PortHandle->Write(bytes, length);
    return 1;
}

std::uint16_t Serial_new::WaitReply(std::uint8_t* buffer, WaitKind kind)
{
    if (!PortHandle) {
        return 0;
    }
    std::memset(buffer, 0, kReplyClearedBytes);
    const Millis timeout = TimeoutOf(kind);
    const Millis start = clock_.TickCount();
    std::unique_lock lock(ReplyLock);
    // The reader's turn count when the time-out was first found passed with bytes on their way.
    std::optional<std::uint64_t> overdueSince;
    // A reader that ended on a failed read publishes nothing any more: a wait then reports a
    // time-out at once rather than a stale burst as a fresh reply.
    while (!readerFault_) {
        if (replyReady) {
            replyReady = false;
            std::memcpy(buffer, ReaderBuffer.data(), replyLength);
            if (lcFrames().isDebugEnabled()) {
                qCDebug(lcFrames, "received %u: %s", replyLength,
                        platform::HexBytes(buffer, replyLength).c_str());
            }
            return static_cast<std::uint16_t>(replyLength);
        }
        if (platform::Elapsed(start, clock_.TickCount()) > timeout) {
            // The time-out says the printer was silent only if this program was listening all
            // along. Stopped (Ctrl-Z, a debugger) or starved of the processor, it may find the
            // time gone while the reply came: a burst the reader has begun, or bytes it had no
            // turn to read yet. Those are the reply, late only on our side.
            if (!overdueSince) {
                overdueSince = readerTurns_;
            }
            if (!ReplyOnItsWay(lock, *overdueSince)) {
                break;
            }
        }
        // The clock decides how the poll interval is spent: blocked on the hand-over on the
        // system clock (a burst is taken the moment it is published), slept in virtual time in
        // tests, serving the window on the UI thread during an update.
        clock_.AwaitChange(lock, replyPublished_, kReplyPoll,
                           [this] { return replyReady || readerFault_.has_value(); });
    }
    std::memset(buffer, kTimeoutMark, kTimeoutMarkLength);
    return 0;
}

bool Serial_new::ReplyOnItsWay(std::unique_lock<std::mutex>& lock, std::uint64_t overdueSince)
{
    if (burstArriving_) {
        return true;
    }
    if (readerTurns_ - overdueSince >= kTurnsForWaitingInput) {
        return false;
    }
    // The device is asked without the hand-over's lock, which its reader takes after a read.
    // Bytes the device no longer holds but the reader has not yet made part of a burst (it has
    // just read them) are on their way too: asked after the device's queue, they cannot slip
    // between the two questions.
    lock.unlock();
    const bool waiting = PortHandle->InputWaiting();
    const std::uint64_t delivered = PortHandle->BytesDelivered();
    lock.lock();
    return waiting || delivered != bytesFramed_ || burstArriving_ || replyReady;
}

bool Serial_new::PurgePort()
{
    // The published burst is the link's, not the driver's, and stays for the next wait.
    return PortHandle && PortHandle->Purge();
}

std::uint32_t Serial_new::GetModemStatus()
{
    return PortHandle ? PortHandle->ModemStatus().value_or(0) : 0;
}

bool Serial_new::SetLine(LineFunction function)
{
    if (!PortHandle) {
        return false;
    }
    switch (function) {
        case LineFunction::SetRts:
            return PortHandle->SetRts(true);
        case LineFunction::ClearRts:
            return PortHandle->SetRts(false);
    }
    return false;
}

}  // namespace brenvo::serial
