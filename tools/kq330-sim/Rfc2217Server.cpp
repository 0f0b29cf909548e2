#include "Rfc2217Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace brenvo::sim {

namespace rfc = platform::rfc2217;
namespace telnet = platform::rfc2217::telnet;
namespace comport = platform::rfc2217::comport;
using State = platform::rfc2217::TelnetOptions::State;

namespace {

// The longest the loop sleeps when nothing is scheduled: how late a --quit-at or a
// stop condition may be noticed.
constexpr int kMaxTurnMs = 50;
// While paced bytes are going out, the loop wakes this often to send the next few; small
// enough that a burst never shows a gap near the host's 150 ms end-of-burst silence.
constexpr int kPaceStepMs = 2;
// A serial character is a start bit, 8 data bits and a stop bit.
constexpr double kBitsPerByte = 10.0;
constexpr int kListenBacklog = 4;
constexpr std::size_t kReadChunk = 4096;
constexpr std::string_view kSignature = "KQ330 printer simulator";

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

Rfc2217Server::Rfc2217Server(PrinterModel& printer, platform::Clock& clock, SimLog& log,
                             ServerOptions options, EventSink onEvent)
    : printer_(printer),
      clock_(clock),
      log_(log),
      options_(options),
      onEvent_(std::move(onEvent)),
      start_(clock.TickCount()),
      lastCts_(printer.Cts())
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

Rfc2217Server::~Rfc2217Server()
{
    for (const int fd : {clientFd_, listenFd_, wakeRead_, wakeWrite_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool Rfc2217Server::Listen(std::string& error)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket API takes every address family through the one generic pointer type.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, kListenBacklog) != 0) {
        error = "127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return true;
}

std::string Rfc2217Server::Url() const
{
    return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

void Rfc2217Server::AddControlFd(int fd)
{
    controls_.push_back({fd, {}});
}

void Rfc2217Server::Post(std::string command)
{
    {
        const std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(command));
    }
    if (wakeWrite_ >= 0) {
        const char byte = 'w';
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }
}

void Rfc2217Server::Run(const std::function<bool()>& stopWhen)
{
    while (!quit_ && !(stopWhen && stopWhen())) {
        Turn(kMaxTurnMs);
    }
}

bool Rfc2217Server::OutputDrained() const
{
    return txWire_.empty() && outBuffer_.empty() && !printer_.HasPendingOutput();
}

double Rfc2217Server::NowMs()
{
    return static_cast<double>(platform::Elapsed(start_, clock_.TickCount()));
}

void Rfc2217Server::Event(std::string_view text)
{
    log_.Line(text);
    if (onEvent_) {
        onEvent_(text);
    }
}

void Rfc2217Server::Turn(int maxWaitMs)
{
    HandlePosted();
    PumpPrinter();
    PumpRx();
    PumpTx();

    std::vector<pollfd> fds;
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    const short clientEvents = static_cast<short>(POLLIN | (outBuffer_.empty() ? 0 : POLLOUT));
    fds.push_back({clientFd_, clientEvents, 0});
    for (const auto& control : controls_) {
        fds.push_back({control.fd, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), NextWaitMs(maxWaitMs));

    if (fds[0].revents != 0) {
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
    if (clientFd_ >= 0 && (fds[2].revents & POLLOUT) != 0) {
        WriteClient();
    }
    if (clientFd_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ReadClient();
    }
    if (fds[1].revents != 0) {
        Accept();
    }
    // Backwards, since a control that reached its end leaves the list.
    for (std::size_t i = controls_.size(); i-- > 0;) {
        if (fds[3 + i].revents != 0) {
            ReadControl(i);
        }
    }
    HandlePosted();
    PumpRx();
    PumpPrinter();
    PumpTx();
}

int Rfc2217Server::NextWaitMs(int maxWaitMs)
{
    double wait = maxWaitMs;
    if (const auto due = printer_.NextDueIn()) {
        wait = std::min(wait, static_cast<double>(*due));
    }
    if (!rxWire_.empty()) {
        wait = std::min(wait, std::max(0.0, std::ceil(rxWire_.front().dueMs - NowMs())));
    }
    if (!txWire_.empty() && clientFd_ >= 0 && !suspended_) {
        wait = std::min(wait, options_.pace ? static_cast<double>(kPaceStepMs) : 0.0);
    }
    return static_cast<int>(wait);
}

void Rfc2217Server::Accept()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::string who = "127.0.0.1:" + std::to_string(ntohs(peer.sin_port));
    // A client that closes and at once reconnects (a port reopened at another speed) has sent
    // its end before the new connection: take that in first, so it does not count as busy.
    while (clientFd_ >= 0 && ReadClient()) {
    }
    if (clientFd_ >= 0) {
        // Like a serial port another program holds: the newcomer does not get in.
        ::close(fd);
        Event("refused client " + who + ": the port is in use");
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    clientFd_ = fd;
    decoder_.Reset();
    negotiation_ = rfc::TelnetOptions{};
    outBuffer_.clear();
    txWire_.clear();
    modemMask_ = 0xFF;
    modemReported_ = false;
    lineMask_ = 0;
    suspended_ = false;
    Event("client connected from " + who);

    negotiation_.RequestLocal(telnet::kOptionBinary, outBuffer_);
    negotiation_.RequestRemote(telnet::kOptionBinary, outBuffer_);
    negotiation_.RequestRemote(telnet::kOptionComPort, outBuffer_);
    // A client may also ask us to speak the option; nothing else is agreed to.
    negotiation_.AcceptLocal(telnet::kOptionComPort);
    WriteClient();
}

void Rfc2217Server::DropClient(std::string_view why)
{
    if (clientFd_ < 0) {
        return;
    }
    ::close(clientFd_);
    clientFd_ = -1;
    outBuffer_.clear();
    txWire_.clear();
    Event(why);
}

bool Rfc2217Server::ReadClient()
{
    std::uint8_t buffer[kReadChunk];
    const auto got = ::recv(clientFd_, buffer, sizeof buffer, 0);
    if (got == 0) {
        DropClient("client left");
        return false;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            DropClient(std::string("client lost: ") + std::strerror(errno));
        }
        return false;
    }
    std::vector<rfc::TelnetEvent> events;
    decoder_.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), events);
    HandleEvents(events);
    return true;
}

void Rfc2217Server::WriteClient()
{
    while (clientFd_ >= 0 && !outBuffer_.empty()) {
        const auto sent =
            ::send(clientFd_, outBuffer_.data(), outBuffer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                DropClient(std::string("client lost: ") + std::strerror(errno));
            }
            return;
        }
        outBuffer_.erase(outBuffer_.begin(), outBuffer_.begin() + sent);
    }
}

void Rfc2217Server::ReadControl(std::size_t index)
{
    char buffer[256];
    const auto got = ::read(controls_[index].fd, buffer, sizeof buffer);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        return;
    }
    std::string& partial = controls_[index].partial;
    partial.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = partial.find('\n'); newline != std::string::npos;
         newline = partial.find('\n')) {
        const std::string line = partial.substr(0, newline);
        partial.erase(0, newline + 1);
        HandleCommand(Trim(line));
    }
}

void Rfc2217Server::HandlePosted()
{
    std::vector<std::string> commands;
    {
        const std::lock_guard lock(postedMutex_);
        commands.swap(posted_);
    }
    for (const auto& command : commands) {
        HandleCommand(Trim(command));
    }
}

void Rfc2217Server::HandleCommand(std::string_view line)
{
    if (line.empty()) {
        return;
    }
    if (line == "off") {
        printer_.PowerOff();
    } else if (line == "on") {
        printer_.PowerOn();
    } else if (line == "quit") {
        quit_ = true;
    } else if (line == "status") {
        Event(std::string("status: power ") + (printer_.PoweredOn() ? "on" : "off") + ", " +
              (printer_.InLoader() ? "loader" : "firmware") + " listening at " +
              std::to_string(printer_.ListeningBaud()) + " bit/s, line at " +
              std::to_string(printer_.LineSpeed()) + " bit/s, " +
              (clientFd_ >= 0 ? "client connected" : "no client"));
    } else {
        Event("unknown command '" + std::string(line) + "' (on, off, status, quit)");
    }
    PumpPrinter();
}

void Rfc2217Server::HandleEvents(std::vector<rfc::TelnetEvent>& events)
{
    for (auto& event : events) {
        switch (event.kind) {
            case rfc::TelnetEventKind::Data:
                if (!options_.pace) {
                    printer_.Receive(event.bytes);
                } else {
                    const double duration = static_cast<double>(event.bytes.size()) * kBitsPerByte *
                                            1000.0 / printer_.LineSpeed();
                    rxLineFreeAt_ = std::max(NowMs(), rxLineFreeAt_) + duration;
                    rxWire_.push_back({rxLineFreeAt_, std::move(event.bytes)});
                }
                break;
            case rfc::TelnetEventKind::Option:
                HandleOption(event.command, event.option);
                break;
            case rfc::TelnetEventKind::Subnegotiation:
                if (const auto message = rfc::AsComPort(event)) {
                    HandleComPort(*message);
                } else {
                    log_.Line("telnet: sub-negotiation of option " + std::to_string(event.option) +
                              " ignored");
                }
                break;
            case rfc::TelnetEventKind::Command:
                log_.Line("telnet: command " + std::to_string(event.command) + " ignored");
                break;
        }
        if (clientFd_ < 0) {
            return;
        }
    }
}

void Rfc2217Server::HandleOption(std::uint8_t verb, std::uint8_t option)
{
    negotiation_.Receive(verb, option, outBuffer_);
    WriteClient();
    // Clients learn the lines from notifications alone unless they poll, so they get the state
    // as soon as the com-port option is agreed, whichever side agreed it first.
    const bool comPort = negotiation_.Local(telnet::kOptionComPort) == State::On ||
                         negotiation_.Remote(telnet::kOptionComPort) == State::On;
    if (!modemReported_ && comPort) {
        modemReported_ = true;
        NotifyModemState(0);
    }
}

void Rfc2217Server::Reply(std::uint8_t clientCode, std::uint8_t value)
{
    rfc::EncodeComPort(comport::ServerCode(clientCode), value, outBuffer_);
    WriteClient();
}

std::uint8_t Rfc2217Server::ModemState() const
{
    return printer_.Cts() ? comport::kModemCts : 0;
}

void Rfc2217Server::NotifyModemState(std::uint8_t deltas)
{
    if (clientFd_ < 0) {
        return;
    }
    // A change is reported when the client watches the line or its change bit.
    if (deltas != 0 && (modemMask_ & (comport::kModemCts | deltas)) == 0) {
        return;
    }
    const auto value = static_cast<std::uint8_t>((ModemState() | deltas) & modemMask_);
    Reply(comport::kNotifyModemState, value);
}

void Rfc2217Server::UpdateLineFormat()
{
    printer_.SetLineFormatOk(dataSize_ == 8 && parity_ == comport::kParityNone &&
                             stopSize_ == comport::kStopSizeOne);
}

void Rfc2217Server::HandleComPort(const rfc::ComPortMessage& message)
{
    const std::uint8_t code = message.code;
    if (code == comport::kSignature) {
        if (message.value.empty()) {
            const Bytes text(kSignature.begin(), kSignature.end());
            rfc::EncodeComPort(comport::ServerCode(code), text, outBuffer_);
            WriteClient();
        } else {
            log_.Line("client signature: " +
                      std::string(message.value.begin(), message.value.end()));
        }
        return;
    }
    if (code == comport::kSetBaudRate) {
        const auto baud = comport::DecodeBaud(message.value);
        if (!baud) {
            log_.Line("telnet: SET-BAUDRATE without a four-byte value ignored");
            return;
        }
        if (*baud != 0) {
            printer_.SetLineSpeed(*baud);
        }
        const auto value = comport::EncodeBaud(printer_.LineSpeed());
        rfc::EncodeComPort(comport::ServerCode(code), value, outBuffer_);
        WriteClient();
        return;
    }
    if (code == comport::kFlowControlSuspend || code == comport::kFlowControlResume) {
        suspended_ = code == comport::kFlowControlSuspend;
        return;
    }
    if (code == comport::kNotifyModemState) {
        Reply(code, ModemState());
        return;
    }
    if (message.value.size() != 1) {
        log_.Line("telnet: com-port code " + std::to_string(code) + " with a value of " +
                  std::to_string(message.value.size()) + " bytes ignored");
        return;
    }
    const std::uint8_t value = message.value[0];
    switch (code) {
        case comport::kSetDataSize:
            dataSize_ = value != comport::kDataSizeRequest ? value : dataSize_;
            UpdateLineFormat();
            Reply(code, dataSize_);
            return;
        case comport::kSetParity:
            parity_ = value != comport::kParityRequest ? value : parity_;
            UpdateLineFormat();
            Reply(code, parity_);
            return;
        case comport::kSetStopSize:
            stopSize_ = value != comport::kStopSizeRequest ? value : stopSize_;
            UpdateLineFormat();
            Reply(code, stopSize_);
            return;
        case comport::kSetControl:
            Reply(code, HandleControl(value));
            return;
        case comport::kSetLineStateMask:
            lineMask_ = value;
            Reply(code, lineMask_);
            return;
        case comport::kSetModemStateMask:
            modemMask_ = value;
            Reply(code, modemMask_);
            NotifyModemState(0);
            return;
        case comport::kPurgeData:
            log_.Line("purge " + std::to_string(value));
            if (value == comport::kPurgeReceive || value == comport::kPurgeBoth) {
                txWire_.clear();
            }
            if (value == comport::kPurgeTransmit || value == comport::kPurgeBoth) {
                rxWire_.clear();
                printer_.Purge();
            }
            Reply(code, value);
            return;
        default:
            log_.Line("telnet: com-port code " + std::to_string(code) + " ignored");
            return;
    }
}

std::uint8_t Rfc2217Server::HandleControl(std::uint8_t value)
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
            return value;
    }
}

void Rfc2217Server::PumpPrinter()
{
    printer_.Poll();
    if (printer_.Cts() != lastCts_) {
        lastCts_ = printer_.Cts();
        NotifyModemState(comport::kModemDeltaCts);
    }
    if (!printer_.PoweredOn()) {
        rxWire_.clear();
        txWire_.clear();
    }
    if (printer_.TakeDropRequest()) {
        DropClient("cable pulled: connection dropped");
    }
    const Bytes out = printer_.TakeOutput();
    if (out.empty()) {
        return;
    }
    if (clientFd_ < 0) {
        log_.Line("no client: " + std::to_string(out.size()) + " bytes go nowhere");
        return;
    }
    if (txWire_.empty()) {
        txLastMs_ = NowMs();
        txCredit_ = 0;
    }
    txWire_.insert(txWire_.end(), out.begin(), out.end());
}

void Rfc2217Server::PumpRx()
{
    const double now = NowMs();
    while (!rxWire_.empty() && rxWire_.front().dueMs <= now) {
        const Bytes bytes = std::move(rxWire_.front().bytes);
        rxWire_.pop_front();
        printer_.Receive(bytes);
    }
}

void Rfc2217Server::PumpTx()
{
    if (txWire_.empty() || clientFd_ < 0 || suspended_) {
        // A line held back earns no credit to burst out with later.
        txLastMs_ = NowMs();
        return;
    }
    std::size_t count = txWire_.size();
    if (options_.pace) {
        const double now = NowMs();
        txCredit_ += (now - txLastMs_) * printer_.LineSpeed() / (kBitsPerByte * 1000.0);
        txLastMs_ = now;
        count = std::min(count, static_cast<std::size_t>(txCredit_));
        txCredit_ -= static_cast<double>(count);
    }
    if (count == 0) {
        return;
    }
    rfc::EncodeData(std::span<const std::uint8_t>(txWire_.data(), count), outBuffer_);
    txWire_.erase(txWire_.begin(), txWire_.begin() + static_cast<std::ptrdiff_t>(count));
    WriteClient();
}

}  // namespace brenvo::sim
