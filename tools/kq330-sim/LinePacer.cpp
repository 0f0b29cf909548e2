/*
 * Delays bytes by the time they would take on a serial line, with separate queues for the two
 * directions. Towards the printer, ToPrinter stamps a piece with its landing time and Landed
 * releases it whole; towards the client, TakeForClient spends a byte credit that grows with time.
 * WaitMs tells the loop how long it may sleep until either queue needs it.
 */
#include "LinePacer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brenvo::sim {

namespace {

// While paced bytes are going out, the loop wakes this often to send the next few; small
// enough that a burst never shows a gap near the host's 150 ms end-of-burst silence.
constexpr int kPaceStepMs = 2;
// A serial character is a start bit, 8 data bits and a stop bit.
constexpr double kBitsPerByte = 10.0;

// At 9600 bit/s this is 0.96 bytes per ms. The speed must be above zero, since ToPrinter divides
// by the result.
double BytesPerMs(std::uint32_t baud)
{
    return baud / (kBitsPerByte * 1000.0);
}

}  // namespace

LinePacer::LinePacer(platform::Clock& clock, bool pace)
    : clock_(clock), start_(clock.TickCount()), pace_(pace)
{
}

double LinePacer::NowMs() const
{
    return static_cast<double>(platform::Elapsed(start_, clock_.TickCount()));
}

void LinePacer::ToPrinter(Bytes bytes, std::uint32_t baud)
{
    const double duration = static_cast<double>(bytes.size()) / BytesPerMs(baud);
    // A piece starts when the one before has landed: two of 96 bytes queued together at 9600 bit/s
    // land 100 and 200 ms later.
    lineFreeAt_ = std::max(NowMs(), lineFreeAt_) + duration;
    toPrinterHeld_ += HeldFor(bytes);
    toPrinter_.push_back({lineFreeAt_, std::move(bytes)});
}

std::vector<Bytes> LinePacer::Landed()
{
    std::vector<Bytes> landed;
    const double now = NowMs();
    while (!toPrinter_.empty() && toPrinter_.front().dueMs <= now) {
        toPrinterHeld_ -= HeldFor(toPrinter_.front().bytes);
        landed.push_back(std::move(toPrinter_.front().bytes));
        toPrinter_.pop_front();
    }
    return landed;
}

void LinePacer::FromPrinter(const Bytes& bytes)
{
    // An idle line earns no credit, so the count starts afresh with the first bytes queued.
    if (fromPrinter_.empty()) {
        creditSinceMs_ = NowMs();
        credit_ = 0;
    }
    fromPrinter_.insert(fromPrinter_.end(), bytes.begin(), bytes.end());
}

Bytes LinePacer::TakeForClient(std::uint32_t baud, bool held)
{
    if (fromPrinter_.empty() || held) {
        creditSinceMs_ = NowMs();
        return {};
    }
    std::size_t count = fromPrinter_.size();
    if (pace_) {
        const double now = NowMs();
        credit_ += (now - creditSinceMs_) * BytesPerMs(baud);
        creditSinceMs_ = now;
        count = std::min(count, static_cast<std::size_t>(credit_));
        // The fraction is carried over: at 9600 bit/s, 2 ms earn 1.92, so one byte goes and 0.92
        // stays; the next 2 ms make 2.84 and let two go.
        credit_ -= static_cast<double>(count);
    }
    const auto end = fromPrinter_.begin() + static_cast<std::ptrdiff_t>(count);
    Bytes out(fromPrinter_.begin(), end);
    fromPrinter_.erase(fromPrinter_.begin(), end);
    return out;
}

int LinePacer::WaitMs(int maxWaitMs, bool canSend)
{
    double wait = maxWaitMs;
    if (!toPrinter_.empty()) {
        // Rounded up so that the loop does not wake just before the piece is due; an overdue piece
        // gives 0 rather than a negative wait.
        wait = std::min(wait, std::max(0.0, std::ceil(toPrinter_.front().dueMs - NowMs())));
    }
    if (!fromPrinter_.empty() && canSend) {
        wait = std::min(wait, pace_ ? static_cast<double>(kPaceStepMs) : 0.0);
    }
    return static_cast<int>(wait);
}

}  // namespace brenvo::sim
