/*
 * Offers one printer model as an RFC 2217 serial port on a loopback TCP socket, to one client at a
 * time. Listen comes first, then Run repeats Turn, which does the reading, writing and pumping on
 * one thread. Client bytes are decoded as telnet, and the data goes to the printer, by way of
 * pacer_ when the line is paced. Replies return through pacer_ and outBuffer_, where telnet and
 * port answers also queue. Post takes a mutex and wakes the loop, so another thread can hand in
 * commands.
 */
#include "Rfc2217Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace brenvo::sim {

namespace rfc = rfc2217;
namespace telnet = rfc2217::telnet;
namespace comport = rfc2217::comport;
using State = rfc2217::TelnetOptions::State;

namespace {

// The longest the loop sleeps when nothing is scheduled: how late a --quit-at or a
// stop condition may be noticed.
constexpr int kMaxTurnMs = 50;
// Turn accepts one connection at a time, so a few may wait here in the meantime.
constexpr int kListenBacklog = 4;
constexpr std::size_t kReadChunk = 4096;

}  // namespace

Rfc2217Server::Rfc2217Server(PrinterModel& printer, platform::Clock& clock, SimLog& log,
                             ServerOptions options, EventSink onEvent)
    : printer_(printer),
      clock_(clock),
      log_(log),
      options_(options),
      onEvent_(std::move(onEvent)),
      console_(printer, [this](std::string_view text) { Event(text); }),
      portState_(printer, log, options.maxSpeed),
      pacer_(clock, options.pace),
      lastCts_(printer.Cts())
{
    // The pipe lets Post end a poll that is under way. Both ends are non-blocking: the drain loop
    // in Turn stops when the pipe is empty, and a full pipe does not hold up the thread that
    // posts.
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
    // Lets a restarted simulator bind its port while connections of the last run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    // Loopback, so the port can be reached from this machine and not from the network.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket API takes every address family through the one generic pointer type.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, kListenBacklog) != 0) {
        error = "127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the kernel picks a free one, and asking the socket is how Url learns which.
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
    controls_.emplace_back(fd);
}

void Rfc2217Server::Post(std::string command)
{
    {
        const std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(command));
    }
    if (wakeWrite_ >= 0) {
        // The value does not matter. If the pipe is full the write fails, but then a byte is
        // already there to wake the loop, and the command itself is in posted_.
        const char byte = 'w';
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }
}

void Rfc2217Server::Run(const std::function<bool()>& stopWhen)
{
    while (!console_.QuitAsked() && !(stopWhen && stopWhen())) {
        Turn(kMaxTurnMs);
    }
}

bool Rfc2217Server::OutputDrained() const
{
    // A reply passes from the model's outbox to the pacer to outBuffer_, and all three must be
    // empty. Bytes the socket has already taken are not counted.
    return pacer_.FromPrinterEmpty() && outBuffer_.empty() && !printer_.HasPendingOutput();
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
    // Pumped before the wait as well as after it, so that the choice of POLLOUT and the length of
    // the wait rest on what is pending now.
    HandlePosted();
    PumpPrinter();
    PumpToPrinter();
    PumpToClient();

    // The places are fixed: 0 the wake pipe, 1 the listener, 2 the client, and control i at 3 + i.
    // Without a client the descriptor is -1, which poll passes over with no events.
    std::vector<pollfd> fds;
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    // POLLOUT is asked for just while something waits to go out. An idle socket is nearly always
    // writable and would end each wait at once.
    const short clientEvents = static_cast<short>(POLLIN | (outBuffer_.empty() ? 0 : POLLOUT));
    fds.push_back({clientFd_, clientEvents, 0});
    for (const auto& control : controls_) {
        fds.push_back({control.Fd(), POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), NextWaitMs(maxWaitMs));

    // Emptied to the last byte, since one left behind would make the next poll return at once.
    if (fds[0].revents != 0) {
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
    if (clientFd_ >= 0 && (fds[2].revents & POLLOUT) != 0) {
        WriteClient();
    }
    // Hang-up and error are read as well: recv then tells the end or the cause, and ReadClient
    // drops the client. clientFd_ is tested again because the write above may have dropped it.
    if (clientFd_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ReadClient();
    }
    // After the client's events, which belong to the client that was polled. Accepting first could
    // apply them to a newcomer.
    if (fds[1].revents != 0) {
        Accept();
    }
    // Backwards, since a control that reached its end leaves the list.
    const auto handle = [this](std::string_view line) { HandleCommand(line); };
    for (std::size_t i = controls_.size(); i-- > 0;) {
        if (fds[3 + i].revents != 0 && !controls_[i].Read(handle)) {
            controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Printer input goes before printer output here, so a command just read can be answered within
    // the same turn.
    HandlePosted();
    PumpToPrinter();
    PumpPrinter();
    PumpToClient();
}

int Rfc2217Server::NextWaitMs(int maxWaitMs)
{
    // The shorter time wins: with 50 ms allowed and something due in 20, the wait is at most 20.
    // The minimum is taken in Millis, so a far-off time is cut down before the cast to int.
    if (const auto due = printer_.NextDueIn()) {
        maxWaitMs = static_cast<int>(std::min<Millis>(static_cast<Millis>(maxWaitMs), *due));
    }
    return pacer_.WaitMs(maxWaitMs, clientFd_ >= 0 && !portState_.Suspended());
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
    // With a limit of 500 ms, a client coming 200 ms after the last one left is refused, and one
    // coming at 500 gets in. A refusal leaves clientLeftAt_ alone, so repeated tries do not
    // prolong the time.
    if (clientLeftAt_) {
        const Millis since = platform::Elapsed(*clientLeftAt_, clock_.TickCount());
        if (since < options_.refuseAfterClose) {
            ::close(fd);
            Event("refused client " + who + ": the port is in use (the last client left " +
                  std::to_string(since) + " ms ago)");
            return;
        }
    }
    // Replies can be a few bytes long, and Nagle's algorithm could hold them back until earlier
    // data is acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    clientFd_ = fd;
    // Decoder, negotiation and output start afresh, so half a telnet sequence from the last client
    // is not joined to this one's first bytes.
    decoder_.Reset();
    negotiation_ = rfc::TelnetOptions{};
    outBuffer_.clear();
    pacer_.DropFromPrinter();
    portState_.StartConnection();
    Event("client connected from " + who);

    // Binary is asked for in both directions because telnet's default is 7-bit text, while printer
    // data uses whole bytes. The requests gather in outBuffer_, so they must follow the clear
    // above.
    negotiation_.RequestLocal(telnet::kOptionBinary, outBuffer_);
    negotiation_.RequestRemote(telnet::kOptionBinary, outBuffer_);
    negotiation_.RequestRemote(telnet::kOptionComPort, outBuffer_);
    // A client may also ask us to speak the option; nothing else is agreed to.
    negotiation_.AcceptLocal(telnet::kOptionComPort);
    WriteClient();
}

void Rfc2217Server::DropClient(std::string_view why)
{
    // Makes a second drop harmless. Callers learn of a drop by finding clientFd_ at -1, so they
    // test it after calls that may write.
    if (clientFd_ < 0) {
        return;
    }
    ::close(clientFd_);
    clientFd_ = -1;
    clientLeftAt_ = clock_.TickCount();
    outBuffer_.clear();
    // What the client sent before leaving stays in the pacer and still goes on to the printer.
    pacer_.DropFromPrinter();
    Event(why);
}

bool Rfc2217Server::DropOverfullClient()
{
    if (clientFd_ < 0) {
        return false;
    }
    // Adds up the four places where bytes for the client can wait, so moving them from one to the
    // next does not hide them. Exactly the limit is still allowed.
    const std::size_t held =
        outBuffer_.size() + SocketQueued() + pacer_.HeldBytes() + printer_.PendingOutputBytes();
    if (held <= kClientQueueLimit) {
        return false;
    }
    // What it sent is not the printer's business any more either.
    pacer_.DropToPrinter();
    DropClient("client dropped: " + std::to_string(held) +
               " bytes held for it, over the limit of " + std::to_string(kClientQueueLimit) +
               " (it sends without reading)");
    return true;
}

std::size_t Rfc2217Server::SocketQueued() const
{
    // SIOCOUTQ counts what the socket took but the peer has not acknowledged, which is where data
    // piles up first when a client stops reading.
    int queued = 0;
    if (clientFd_ < 0 || ::ioctl(clientFd_, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

// Takes one chunk. True means that bytes came and the client is still there, so Accept can call
// this in a loop until the input is used up or the client is gone.
bool Rfc2217Server::ReadClient()
{
    std::uint8_t buffer[kReadChunk];
    const auto got = ::recv(clientFd_, buffer, sizeof buffer, 0);
    if (got == 0) {
        DropClient("client left");
        return false;
    }
    if (got < 0) {
        // These errors mean nothing to read just now, and the client stays. Others end the
        // connection.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            DropClient(std::string("client lost: ") + std::strerror(errno));
        }
        return false;
    }
    std::vector<rfc::TelnetEvent> events;
    decoder_.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), events);
    HandleEvents(events);
    // Handling the events may itself have dropped the client, hence the second test.
    return !DropOverfullClient() && clientFd_ >= 0;
}

void Rfc2217Server::WriteClient()
{
    while (clientFd_ >= 0 && !outBuffer_.empty()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error here, where SIGPIPE
        // would by default end the process.
        const auto sent =
            ::send(clientFd_, outBuffer_.data(), outBuffer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // A full socket is no failure: the rest stays in outBuffer_ and goes out when poll
            // reports POLLOUT.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                DropClient(std::string("client lost: ") + std::strerror(errno));
            }
            return;
        }
        outBuffer_.erase(outBuffer_.begin(), outBuffer_.begin() + sent);
    }
}

void Rfc2217Server::HandlePosted()
{
    std::vector<std::string> commands;
    {
        const std::lock_guard lock(postedMutex_);
        // Taken out in one swap, so the mutex is free while the commands run. One posted meanwhile
        // waits for the next call.
        commands.swap(posted_);
    }
    for (const auto& command : commands) {
        HandleCommand(command);
    }
}

void Rfc2217Server::SetCommandHandler(std::function<bool(std::string_view)> handler)
{
    commandHandler_ = std::move(handler);
}

void Rfc2217Server::HandleCommand(std::string_view line)
{
    // The handler is asked first, and a command it returns false for goes to the console.
    if (!commandHandler_ || !commandHandler_(line)) {
        console_.Handle(line, clientFd_ >= 0);
    }
    // Done after each command, so a power-off and a power-on posted together show as two changes
    // of CTS. Pumped once after both, CTS would equal lastCts_ and the client would hear nothing.
    PumpPrinter();
}

void Rfc2217Server::HandleEvents(std::vector<rfc::TelnetEvent>& events)
{
    for (auto& event : events) {
        switch (event.kind) {
            case rfc::TelnetEventKind::Data:
                // The events are handled in order because a port message may change the line's
                // speed, and data ahead of it must go with the speed in force before.
                if (pacer_.Paced()) {
                    pacer_.ToPrinter(std::move(event.bytes), printer_.LineSpeed());
                } else {
                    printer_.Receive(event.bytes);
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
        // An answer that could not be written may have dropped the client, and the rest of its
        // events go with it.
        if (clientFd_ < 0) {
            return;
        }
    }
}

void Rfc2217Server::HandleOption(std::uint8_t verb, std::uint8_t option)
{
    negotiation_.Receive(verb, option, outBuffer_);
    WriteClient();
    // Agreement in either direction is enough. The test runs after each option received, so
    // OptionAgreed can be called again while the com port option stays on.
    const bool comPort = negotiation_.Local(telnet::kOptionComPort) == State::On ||
                         negotiation_.Remote(telnet::kOptionComPort) == State::On;
    if (comPort) {
        portState_.OptionAgreed(outBuffer_);
        WriteClient();
    }
}

void Rfc2217Server::HandleComPort(const rfc::ComPortMessage& message)
{
    const PurgeRequest purge = portState_.Handle(message, outBuffer_);
    // This clears what the pacer holds. outBuffer_ is left alone, since telnet answers share it
    // with printer data.
    if (purge.fromPrinter) {
        pacer_.DropFromPrinter();
    }
    if (purge.toPrinter) {
        pacer_.DropToPrinter();
        printer_.Purge();
    }
    WriteClient();
}

void Rfc2217Server::PumpPrinter()
{
    // First, so that the power and CTS looked at below are those of this moment.
    printer_.Poll();
    if (printer_.Cts() != lastCts_) {
        // Updated with no client too, so a newcomer is not told of a change from before it came.
        lastCts_ = printer_.Cts();
        if (clientFd_ >= 0) {
            portState_.NotifyModemState(comport::kModemDeltaCts, outBuffer_);
            WriteClient();
        }
    }
    // Bytes still on the line in either direction are lost with the power, not delivered after it
    // returns.
    if (!printer_.PoweredOn()) {
        pacer_.DropToPrinter();
        pacer_.DropFromPrinter();
    }
    // Before the output is taken, so that what the printer sends once the cable is pulled finds no
    // client.
    if (printer_.TakeDropRequest()) {
        DropClient("cable pulled: connection dropped");
    }
    // Taken even with no client, or old replies would gather in the model and reach the next one.
    const Bytes out = printer_.TakeOutput();
    if (out.empty()) {
        return;
    }
    if (clientFd_ < 0) {
        log_.Line("no client: " + std::to_string(out.size()) + " bytes go nowhere");
        return;
    }
    pacer_.FromPrinter(out);
    DropOverfullClient();
}

void Rfc2217Server::PumpToPrinter()
{
    for (const Bytes& bytes : pacer_.Landed()) {
        printer_.Receive(bytes);
    }
}

void Rfc2217Server::PumpToClient()
{
    // The same condition as in NextWaitMs, so the wait and the hand-over agree on whether the
    // client can take data.
    const bool held = clientFd_ < 0 || portState_.Suspended();
    const Bytes out = pacer_.TakeForClient(printer_.LineSpeed(), held);
    if (!out.empty()) {
        // Telnet marks its commands with the byte 0xFF, so one inside the data must be sent
        // doubled.
        rfc::EncodeData(out, outBuffer_);
        WriteClient();
        // After the write, which may have moved bytes into the socket: they still count there
        // through SocketQueued.
        DropOverfullClient();
    }
}

}  // namespace brenvo::sim
