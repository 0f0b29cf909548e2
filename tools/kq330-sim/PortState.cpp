/*
 * Plays the serial port behind a telnet connection: it takes decoded com-port requests, changes
 * the remembered settings and appends each answer to the caller's buffer. Handle sorts the
 * requests and passes control values on to HandleControl; the line speed and the line format go
 * further, to the PrinterModel. StartConnection has to run before a new client's first request,
 * because the masks, the flow hold and the modem-report flag belong to one connection. A purge is
 * only reported back, so the caller must discard the bytes itself.
 */
#include "PortState.h"

#include <string>
#include <string_view>

namespace brenvo::sim {

namespace rfc = rfc2217;
namespace comport = rfc2217::comport;

namespace {

// The first modem-state mask of a connection: every line and every change.
constexpr std::uint8_t kInitialModemMask = 0xFF;
constexpr std::string_view kSignature = "KQ330 printer simulator";

// The code is moved into the server's range first, since that is how a client tells an answer from
// a request.
void Answer(std::uint8_t clientCode, std::uint8_t value, Bytes& out)
{
    rfc::EncodeComPort(comport::ServerCode(clientCode), value, out);
}

}  // namespace

// Printer and log are kept by reference, so both must outlive this object.
PortState::PortState(PrinterModel& printer, SimLog& log, std::optional<std::uint32_t> maxSpeed)
    : printer_(printer), log_(log), maxSpeed_(maxSpeed)
{
}

void PortState::StartConnection()
{
    modemMask_ = kInitialModemMask;
    lineMask_ = 0;
    suspended_ = false;
    // Cleared so that the next OptionAgreed reports again; left set, a second client would never
    // get its first state.
    modemReported_ = false;
}

void PortState::OptionAgreed(Bytes& out)
{
    if (!modemReported_) {
        modemReported_ = true;
        NotifyModemState(0, out);
    }
}

std::uint8_t PortState::ModemState() const
{
    // CTS is the one line simulated; the other modem lines read 0.
    return printer_.Cts() ? comport::kModemCts : 0;
}

void PortState::NotifyModemState(std::uint8_t deltas, Bytes& out) const
{
    // A change is reported when the client watches the line or its change bit.
    if (deltas != 0 && (modemMask_ & (comport::kModemCts | deltas)) == 0) {
        return;
    }
    // Line bits and change bits are masked together: with CTS up (10 hex), its change bit (01) and
    // a mask of 10, the client gets 10. With no deltas the test above does not apply, so a state
    // goes out even if the mask leaves it 0.
    const auto value = static_cast<std::uint8_t>((ModemState() | deltas) & modemMask_);
    Answer(comport::kNotifyModemState, value, out);
}

void PortState::UpdateLineFormat()
{
    // All three settings must fit at once; with any other format PrinterModel::Receive takes the
    // host's bytes for noise.
    printer_.SetLineFormatOk(dataSize_ == 8 && parity_ == comport::kParityNone &&
                             stopSize_ == comport::kStopSizeOne);
}

PurgeRequest PortState::Handle(const rfc::ComPortMessage& message, Bytes& out)
{
    const std::uint8_t code = message.code;
    if (code == comport::kSignature) {
        // An empty value asks for this side's signature; a filled one is the client's own and is
        // logged without an answer.
        if (message.value.empty()) {
            const Bytes text(kSignature.begin(), kSignature.end());
            rfc::EncodeComPort(comport::ServerCode(code), text, out);
        } else {
            log_.Line("client signature: " +
                      std::string(message.value.begin(), message.value.end()));
        }
        return {};
    }
    if (code == comport::kSetBaudRate) {
        const auto baud = comport::DecodeBaud(message.value);
        if (!baud) {
            log_.Line("telnet: SET-BAUDRATE without a four-byte value ignored");
            return {};
        }
        // A speed of 0 only asks for the present one: it is never above the limit and fails the
        // second test, so nothing changes.
        if (maxSpeed_ && *baud > *maxSpeed_) {
            log_.Line("SET-BAUDRATE " + std::to_string(*baud) + " bit/s is above the line's " +
                      std::to_string(*maxSpeed_) + " bit/s: answered with that");
            printer_.SetLineSpeed(*maxSpeed_);
        } else if (*baud != 0) {
            printer_.SetLineSpeed(*baud);
        }
        // Read back from the printer, so that the client learns the speed in force: asked for
        // 115200 with a limit of 38400, it hears 38400.
        const auto value = comport::EncodeBaud(printer_.LineSpeed());
        rfc::EncodeComPort(comport::ServerCode(code), value, out);
        return {};
    }
    if (code == comport::kFlowControlSuspend || code == comport::kFlowControlResume) {
        suspended_ = code == comport::kFlowControlSuspend;
        return {};
    }
    if (code == comport::kNotifyModemState) {
        Answer(code, ModemState(), out);
        return {};
    }
    // From here on every code carries exactly one byte; the codes with empty or longer values had
    // to be handled above.
    if (message.value.size() != 1) {
        log_.Line("telnet: com-port code " + std::to_string(code) + " with a value of " +
                  std::to_string(message.value.size()) + " bytes ignored");
        return {};
    }
    const std::uint8_t value = message.value[0];
    switch (code) {
        case comport::kSetDataSize:
            // The request value asks without setting. Any other value is kept and echoed, so a
            // data size of 7 is accepted here and shows up as noise on the line.
            dataSize_ = value != comport::kDataSizeRequest ? value : dataSize_;
            UpdateLineFormat();
            Answer(code, dataSize_, out);
            return {};
        case comport::kSetParity:
            parity_ = value != comport::kParityRequest ? value : parity_;
            UpdateLineFormat();
            Answer(code, parity_, out);
            return {};
        case comport::kSetStopSize:
            stopSize_ = value != comport::kStopSizeRequest ? value : stopSize_;
            UpdateLineFormat();
            Answer(code, stopSize_, out);
            return {};
        case comport::kSetControl:
            Answer(code, HandleControl(value), out);
            return {};
        case comport::kSetLineStateMask:
            lineMask_ = value;
            Answer(code, lineMask_, out);
            return {};
        case comport::kSetModemStateMask:
            modemMask_ = value;
            Answer(code, modemMask_, out);
            // The new mask is followed by the present state, so the client need not wait for a
            // change to learn it.
            NotifyModemState(0, out);
            return {};
        case comport::kPurgeData: {
            log_.Line("purge " + std::to_string(value));
            Answer(code, value, out);
            // Transmit is seen from the client: it means the bytes going to the printer, the first
            // field.
            return {value == comport::kPurgeTransmit || value == comport::kPurgeBoth,
                    value == comport::kPurgeReceive || value == comport::kPurgeBoth};
        }
        default:
            log_.Line("telnet: com-port code " + std::to_string(code) + " ignored");
            return {};
    }
}

// Returns the value to answer with: a set value comes back as it was, a query value turns into the
// one that names the present state.
std::uint8_t PortState::HandleControl(std::uint8_t value)
{
    switch (value) {
        case comport::kControlFlowRequest:
            return outboundFlow_;
        case comport::kControlFlowNone:
        case comport::kControlFlowXonXoff:
        case comport::kControlFlowHardware:
        case comport::kControlFlowDcd:
        case comport::kControlFlowDsr:
            outboundFlow_ = value;
            return value;
        case comport::kControlBreakRequest:
            return breakOn_ ? comport::kControlBreakOn : comport::kControlBreakOff;
        case comport::kControlBreakOn:
        case comport::kControlBreakOff:
            breakOn_ = value == comport::kControlBreakOn;
            return value;
        case comport::kControlDtrRequest:
            return dtr_ ? comport::kControlDtrOn : comport::kControlDtrOff;
        case comport::kControlDtrOn:
        case comport::kControlDtrOff:
            dtr_ = value == comport::kControlDtrOn;
            log_.Line(dtr_ ? "DTR raised" : "DTR lowered");
            return value;
        case comport::kControlRtsRequest:
            return rts_ ? comport::kControlRtsOn : comport::kControlRtsOff;
        case comport::kControlRtsOn:
        case comport::kControlRtsOff:
            rts_ = value == comport::kControlRtsOn;
            log_.Line(rts_ ? "RTS raised" : "RTS lowered");
            return value;
        case comport::kControlInboundFlowRequest:
            return inboundFlow_;
        case comport::kControlInboundFlowNone:
        case comport::kControlInboundFlowXonXoff:
        case comport::kControlInboundFlowHardware:
        case comport::kControlInboundFlowDtr:
            inboundFlow_ = value;
            return value;
        default:
            // An unknown control value is echoed and changes no state.
            return value;
    }
}

}  // namespace brenvo::sim
