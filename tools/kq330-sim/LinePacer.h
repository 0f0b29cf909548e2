#pragma once
// The serial line between the connection and the printer. Unpaced, bytes cross it at once;
// paced (--pace), each byte takes its time at the line speed in either direction, so a frame
// lands at the printer, and a reply leaves it, no sooner than over a real line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "SimConfig.h"
#include "platform/Clock.h"

namespace brenvo::sim {

class LinePacer {
public:
    LinePacer(platform::Clock& clock, bool pace);

    bool Paced() const { return pace_; }

    // Bytes from the client, on the line towards the printer from when it is next free. Only
    // when paced: unpaced bytes go straight to the printer.
    void ToPrinter(Bytes bytes, std::uint32_t baud);
    // The pieces that have landed at the printer by now, in order.
    std::vector<Bytes> Landed();

    // Bytes the printer sent, to go out to the client.
    void FromPrinter(const Bytes& bytes);
    // What may go out to the client now: everything unpaced, else what the line speed let through
    // since the last call. Nothing while `held`, and a held line earns nothing to burst out with
    // later.
    Bytes TakeForClient(std::uint32_t baud, bool held);
    bool FromPrinterEmpty() const { return fromPrinter_.empty(); }

    // How long the loop may sleep before something is due, at most `maxWaitMs`; `canSend` says
    // whether bytes for the client could go out now.
    int WaitMs(int maxWaitMs, bool canSend);

    // A purge, a power-off or a lost client throws away what is on the line, which is then free
    // for the next bytes at once.
    void DropToPrinter()
    {
        toPrinter_.clear();
        toPrinterHeld_ = 0;
        lineFreeAt_ = 0;
    }
    void DropFromPrinter() { fromPrinter_.clear(); }

    // What the line holds in either direction, with what each piece on its way to the printer
    // costs besides its bytes: a client that sends a byte at a time must not slip under a bound.
    std::size_t HeldBytes() const { return toPrinterHeld_ + fromPrinter_.size(); }

private:
    struct Timed {
        double dueMs;
        Bytes bytes;
    };
    static std::size_t HeldFor(const Bytes& bytes) { return sizeof(Timed) + bytes.size(); }

    double NowMs() const;

    platform::Clock& clock_;
    platform::Millis start_;
    bool pace_;

    // Towards the printer, each piece with the time its last byte lands.
    std::deque<Timed> toPrinter_;
    std::size_t toPrinterHeld_ = 0;
    double lineFreeAt_ = 0;
    // From the printer, not yet sent, and the bytes the line speed allows to go out.
    Bytes fromPrinter_;
    double credit_ = 0;
    double creditSinceMs_ = 0;
};

}  // namespace brenvo::sim
