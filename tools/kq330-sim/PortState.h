#pragma once
// The serial port as a client of the com-port option sees it: the line settings, which outlive
// a connection as a real port's do, and for each connection the modem-state mask, the line-state
// mask and the flow hold. It answers every com-port request and words the modem-state reports;
// the bytes it answers with are appended for the connection to send.

#include <cstdint>
#include <optional>

#include "PrinterModel.h"
#include "SimLog.h"
#include "rfc2217/TelnetCodec.h"

namespace brenvo::sim {

// What a purge request asked to be thrown away.
struct PurgeRequest {
    bool toPrinter = false;    // bytes on their way from the client
    bool fromPrinter = false;  // bytes on their way to the client
};

class PortState {
public:
    // `maxSpeed`: the fastest the line runs at (see ServerOptions); none: any speed.
    PortState(PrinterModel& printer, SimLog& log, std::optional<std::uint32_t> maxSpeed = {});

    // A new client: the masks start as the option defines them, the flow is not held, and the
    // modem state is still to be reported.
    void StartConnection();

    // Answers one com-port request into `out`; a purge says what to throw away.
    PurgeRequest Handle(const rfc2217::ComPortMessage& message, Bytes& out);

    // The com-port option was agreed in some direction: the first time, the client hears the
    // modem state, since a client that does not poll learns it from notifications alone.
    void OptionAgreed(Bytes& out);
    // A change of the lines (`deltas` holds its change bits), or the state when 0; nothing when
    // the client's mask hides it.
    void NotifyModemState(std::uint8_t deltas, Bytes& out) const;

    // The client asked the port to hold back what the printer sends.
    bool Suspended() const { return suspended_; }

private:
    std::uint8_t ModemState() const;
    std::uint8_t HandleControl(std::uint8_t value);
    void UpdateLineFormat();

    PrinterModel& printer_;
    SimLog& log_;
    std::optional<std::uint32_t> maxSpeed_;

    std::uint8_t modemMask_ = 0xFF;
    std::uint8_t lineMask_ = 0;
    bool suspended_ = false;
    bool modemReported_ = false;

    std::uint8_t dataSize_ = 8;
    std::uint8_t parity_ = rfc2217::comport::kParityNone;
    std::uint8_t stopSize_ = rfc2217::comport::kStopSizeOne;
    std::uint8_t outboundFlow_ = rfc2217::comport::kControlFlowNone;
    std::uint8_t inboundFlow_ = rfc2217::comport::kControlInboundFlowNone;
    bool breakOn_ = false;
    bool dtr_ = true;
    bool rts_ = true;
};

}  // namespace brenvo::sim
