#include "rfc2217/Rfc2217Device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Trace.h"
#include "rfc2217/TcpConnection.h"
#include "rfc2217/TelnetCodec.h"
#include "rfc2217/TelnetOptions.h"

namespace brenvo::rfc2217 {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A server that has not accepted the connection by then is taken as absent: the port list is
// probed at start, and a dead address must not hold the window up for long.
constexpr milliseconds kConnectTimeout{3000};
// Servers answer option requests and port commands at once; this only bounds a server that
// never answers, so it allows for a slow remote link rather than for the server itself.
constexpr milliseconds kAnswerTimeout{2000};
// A server that takes no byte of a port command or option answer for this long is gone.
constexpr milliseconds kControlSendTimeout{10000};
// A write may take the time its bytes need on the wire plus this margin, for the server's own
// buffering and a slow remote link; beyond that the server is taken as stuck, as a local port
// is whose line is held, and the caller's reply wait decides what happens next.
constexpr milliseconds kWriteMargin{2000};
// Start bit, eight data bits, stop bit.
constexpr std::uint64_t kBitsPerByte = 10;
// Until the first speed is set, the speed at which the program opens every port.
constexpr std::uint32_t kUnconfiguredBaud = 9600;

// Every line and every change bit. With the CTS change bit alone some servers report CTS
// rising but never its drop, and the watcher must see both.
constexpr std::uint8_t kModemStateMask = 0xFF;
// CD, RI, DSR and CTS, as a local port reports its lines; the change bits are the server's own.
constexpr std::uint8_t kModemLineBits = 0xF0;
// The line bits are passed on as they come, so each must sit where the link's callers read it.
static_assert(comport::kModemCts == platform::kModemCts &&
              comport::kModemDsr == platform::kModemDsr &&
              comport::kModemRi == platform::kModemRing && comport::kModemCd == platform::kModemCd);
// Line-state reports carry nothing the program uses; without a zero mask some servers send
// one for every transmitter-empty change.
constexpr std::uint8_t kLineStateMask = 0x00;

// Bytes kept for a reader that is not reading. A local driver drops what overflows its buffer
// too; the reader normally drains this within one burst.
constexpr std::size_t kReceiveQueueLimit = 64 * 1024;
constexpr std::size_t kReceiveChunk = 4096;

constexpr std::string_view kSignature = "Brenvo";

class Rfc2217Device final : public platform::SerialDevice {
public:
    Rfc2217Device(std::unique_ptr<TcpConnection> connection, std::string url)
        : connection_(std::move(connection)), url_(std::move(url))
    {
        // Decided before the receiver starts: servers offer their options as soon as the
        // connection stands, and an offer taken before we know what we want would be refused
        // (ser2net then never offers the port option again).
        options_.AcceptLocal(telnet::kOptionSuppressGoAhead);
        options_.AcceptRemote(telnet::kOptionSuppressGoAhead);
        // Some servers offer the port option from their side as well; taking it costs nothing,
        // and refusing it could end the session there.
        options_.AcceptRemote(telnet::kOptionComPort);
        options_.RequestLocal(telnet::kOptionBinary, requests_);
        options_.RequestRemote(telnet::kOptionBinary, requests_);
        options_.RequestLocal(telnet::kOptionComPort, requests_);
        receiver_ = std::thread([this] { ReceiveLoop(); });
    }

    ~Rfc2217Device() override
    {
        {
            // Our own close is no lost connection.
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        connection_->Stop();
        receiver_.join();
    }

    Rfc2217Device(const Rfc2217Device&) = delete;
    Rfc2217Device& operator=(const Rfc2217Device&) = delete;

    // Agrees on binary transfer both ways and on the port option, then asks for modem-state
    // reports. Nothing when that worked, or why it did not.
    struct NegotiationFailure {
        const char* trace;
        platform::PortError error;
    };
    std::optional<NegotiationFailure> Negotiate()
    {
        const NegotiationFailure dropped{"the server closed the connection",
                                         {platform::PortFault::ConnectionLost,
                                          url_ + ": o servidor fechou a conexão na negociação",
                                          {}}};
        if (!Send(requests_)) {
            return dropped;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kAnswerTimeout, [this] {
            return failed_ || (options_.Local(telnet::kOptionComPort) != State::Asked &&
                               options_.Local(telnet::kOptionBinary) != State::Asked &&
                               options_.Remote(telnet::kOptionBinary) != State::Asked);
        });
        if (failed_) {
            return dropped;
        }
        switch (options_.Local(telnet::kOptionComPort)) {
            case State::Off:
                return NegotiationFailure{
                    "the server refused the com-port option (not an RFC 2217 port?)",
                    {platform::PortFault::NegotiationRefused,
                     url_ + ": o servidor recusou a opção de controle da porta",
                     {}}};
            case State::Asked:
                return NegotiationFailure{"no answer to the option requests in time",
                                          {platform::PortFault::NoAnswer,
                                           url_ + ": sem resposta aos pedidos de opção telnet",
                                           {}}};
            case State::On:
                break;
        }
        lock.unlock();
        std::vector<std::uint8_t> out;
        EncodeComPort(comport::kSetLineStateMask, kLineStateMask, out);
        EncodeComPort(comport::kSetModemStateMask, kModemStateMask, out);
        return Send(out) ? std::nullopt : std::optional(dropped);
    }

    bool Configure(std::uint32_t baud) override
    {
        const auto answers = Request({{comport::kSetBaudRate, ToBytes(comport::EncodeBaud(baud))}});
        if (!answers) {
            // A lost connection is told by Fault() from the moment it is seen.
            if (!Lost()) {
                qCInfo(platform::lcPort, "%s: no answer to the request for %u bit/s", url_.c_str(),
                       baud);
                SetSpeedFault(platform::PortError{
                    platform::PortFault::NoAnswer,
                    url_ + ": sem resposta ao pedido de " + std::to_string(baud) + " bit/s",
                    {}});
            }
            return false;
        }
        const Bytes& answer = answers->front();
        // Some servers pad the rate with extra bytes; the first four are the rate.
        const auto granted = answer.size() >= 4 ? comport::DecodeBaud(std::span(answer).first(4))
                                                : std::optional<std::uint32_t>{};
        if (granted != baud) {
            qCInfo(platform::lcPort, "%s: %u bit/s asked, the server answered %s", url_.c_str(),
                   baud, granted ? (std::to_string(*granted) + " bit/s").c_str() : "no valid rate");
            SetSpeedFault(platform::SpeedRefusal(baud, granted));
            // The server runs the line at another rate than asked. A local port that refuses a
            // speed keeps the settings it had, so put the previous rate back.
            if (inForce_ && granted != inForce_) {
                Request({{comport::kSetBaudRate, ToBytes(comport::EncodeBaud(*inForce_))}});
            }
            return false;
        }
        inForce_ = baud;
        SetSpeedFault(std::nullopt);
        const auto line = Request({
            {comport::kSetDataSize, {8}},
            {comport::kSetParity, {comport::kParityNone}},
            {comport::kSetStopSize, {comport::kStopSizeOne}},
            {comport::kSetControl, {comport::kControlFlowNone}},
        });
        // The flow-control answer is not judged: some servers echo a fixed value for it.
        const bool lineSet = line && (*line)[0] == Bytes{8} &&
                             (*line)[1] == Bytes{comport::kParityNone} &&
                             (*line)[2] == Bytes{comport::kStopSizeOne};
        if (!lineSet && !Lost()) {
            qCInfo(platform::lcPort,
                   "%s: %u bit/s granted, but not 8 data bits, no parity, one stop bit",
                   url_.c_str(), baud);
            SetSpeedFault(
                platform::PortError{platform::PortFault::SpeedRefused,
                                    url_ + ": " + std::to_string(baud) +
                                        " bit/s aceita, mas não 8 bits, sem paridade, 1 bit de "
                                        "parada",
                                    baud});
        }
        return SetLine(comport::kControlDtrOn) && SetLine(comport::kControlRtsOn) && lineSet;
    }

    bool Write(const std::uint8_t* bytes, std::size_t length) override
    {
        const std::uint64_t baud = inForce_.value_or(kUnconfiguredBaud);
        const auto deadline = Clock::now() + kWriteMargin +
                              milliseconds((length * kBitsPerByte * 1000 + baud - 1) / baud);
        bool binary = false;
        {
            std::unique_lock lock(mutex_);
            // The server's other messages still flow while it holds our data back.
            changed_.wait_until(lock, deadline,
                                [this] { return !suspended_ || wakePending_ || failed_; });
            if (failed_ || suspended_) {
                return false;  // timed out, or woken while it could not go on
            }
            binary = options_.Local(telnet::kOptionBinary) == State::On;
        }
        std::vector<std::uint8_t> out;
        if (binary) {
            EncodeData(std::span(bytes, length), out);
        } else {
            EncodeTextData(std::span(bytes, length), out);
        }
        return SendData(out, deadline, binary ? Payload::BinaryData : Payload::TextData);
    }

    platform::ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                              std::size_t& got) override
    {
        got = 0;
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return wakePending_ || !received_.empty() || failed_; };
        if (timeoutMs < 0) {
            changed_.wait(lock, ready);
        } else {
            changed_.wait_for(lock, milliseconds(timeoutMs), ready);
        }
        if (wakePending_) {
            wakePending_ = false;
            connection_->ClearInterrupt();
            return platform::ReadStatus::Woken;
        }
        if (!received_.empty() && max > 0) {
            got = std::min(max, received_.size());
            const auto end = received_.begin() + static_cast<std::ptrdiff_t>(got);
            std::copy(received_.begin(), end, buffer);
            received_.erase(received_.begin(), end);
            delivered_ += got;
            return platform::ReadStatus::Data;
        }
        // Bytes that arrived before the connection dropped are handed out first.
        return failed_ ? platform::ReadStatus::Failed : platform::ReadStatus::Timeout;
    }

    void Wake() override
    {
        {
            // Under the lock, so that a Read taking the wake-up also takes its interruption.
            const std::lock_guard lock(mutex_);
            wakePending_ = true;
            connection_->Interrupt();
        }
        changed_.notify_all();
    }

    // Decoded bytes the reader has not taken, or bytes still in the socket that the receiver has
    // not decoded yet (which may turn out to be the server's own messages, not data).
    bool InputWaiting() const override
    {
        // Under the lock, so that the receiver cannot take bytes out of the socket between the
        // two looks without having said so.
        const std::lock_guard lock(mutex_);
        return !received_.empty() || receiving_ || connection_->Readable();
    }

    std::uint64_t BytesDelivered() const override
    {
        const std::lock_guard lock(mutex_);
        return delivered_;
    }

    bool Purge() override
    {
        {
            const std::lock_guard lock(mutex_);
            received_.clear();
        }
        // The answer also clears what arrived before the server purged (see Handle).
        return Request({{comport::kPurgeData, {comport::kPurgeBoth}}}).has_value();
    }

    std::optional<std::uint32_t> ModemStatus() override
    {
        {
            const std::lock_guard lock(mutex_);
            if (failed_) {
                return std::nullopt;
            }
        }
        // Servers poll their lines slowly. Ask for a fresh report on every call, in both ways
        // servers answer: some report on NOTIFY-MODEMSTATE, others whenever the mask is set.
        // The answer comes with a later call; this one returns what is known now.
        std::vector<std::uint8_t> out;
        EncodeComPort(comport::kNotifyModemState, {}, out);
        EncodeComPort(comport::kSetModemStateMask, kModemStateMask, out);
        Send(out);
        const std::lock_guard lock(mutex_);
        return static_cast<std::uint32_t>(modemState_ & kModemLineBits);
    }

    bool SetRts(bool raised) override
    {
        return SetLine(raised ? comport::kControlRtsOn : comport::kControlRtsOff);
    }

    // The address as it was asked for: the server's name, not whichever of its addresses
    // answered, so that a server reached again through another of them is the same port.
    std::string Identity() const override { return url_; }

    // The server learns of our close only when the connection's end reaches it, which a slow
    // link or a busy server delays; one that serves a single client refuses a new connection
    // until then.
    bool MayStayHeldAfterClose() const override { return true; }

    std::optional<platform::PortError> Fault() const override
    {
        const std::lock_guard lock(mutex_);
        if (failed_) {
            return platform::PortError{
                platform::PortFault::ConnectionLost, url_ + ": o servidor fechou a conexão", {}};
        }
        return speedFault_;
    }

private:
    using State = TelnetOptions::State;
    using Bytes = std::vector<std::uint8_t>;

    // DTR and RTS changes are sent without waiting for their answer: a server whose port cannot
    // drive a line (ser2net on a pseudo-terminal) never answers, and the watcher would stall
    // for the whole answer time-out on every RTS pulse. The change still reaches the line
    // before any byte written after it, since both travel on the one connection.
    bool SetLine(std::uint8_t control)
    {
        std::vector<std::uint8_t> out;
        EncodeComPort(comport::kSetControl, control, out);
        return Send(out);
    }

    template <std::size_t N>
    static Bytes ToBytes(const std::array<std::uint8_t, N>& value)
    {
        return {value.begin(), value.end()};
    }

    // What a send carries: port commands and their answers are never cut short by Wake(), data
    // is; and it tells which bytes pair up (IAC IAC always, CR NUL in text mode).
    enum class Payload { PortControl, TextData, BinaryData };

    // One port command waiting for the server's answer. Each answer the server sends goes to the
    // oldest request of its command still waiting, so that a batch finds its own answers in the
    // order sent; one that nobody waits for (a late answer to a request that timed out, a report
    // nobody asked for) is dropped.
    struct PendingAnswer {
        std::uint8_t code;
        std::optional<Bytes> value;
    };

    // Sends the commands in one go and waits until the server has answered each of them: the
    // answers' values in the order sent, or nothing when one did not come in time.
    std::optional<std::vector<Bytes>> Request(
        const std::vector<std::pair<std::uint8_t, Bytes>>& commands)
    {
        std::vector<std::uint8_t> out;
        std::list<PendingAnswer> batch;
        for (const auto& [code, value] : commands) {
            EncodeComPort(code, value, out);
            batch.push_back({code, std::nullopt});
        }
        std::unique_lock lock(mutex_);
        if (failed_) {
            return std::nullopt;
        }
        // Waiting before the commands leave, so that no answer can come before its request.
        const auto mine = batch.begin();
        pending_.splice(pending_.end(), batch);
        const auto end = std::next(mine, static_cast<std::ptrdiff_t>(commands.size()));
        const auto allAnswered = [&] {
            return std::all_of(mine, end, [](const PendingAnswer& p) { return p.value; });
        };
        lock.unlock();
        const bool sent = Send(out);
        lock.lock();
        const bool answered = sent && changed_.wait_for(lock, kAnswerTimeout, [&] {
            return failed_ || allAnswered();
        }) && allAnswered();
        std::optional<std::vector<Bytes>> values;
        if (answered) {
            values.emplace();
            std::for_each(mine, end,
                          [&](PendingAnswer& p) { values->push_back(std::move(*p.value)); });
        }
        pending_.erase(mine, end);
        return values;
    }

    // Sends whole telnet sequences; holds the send lock throughout so that the receive
    // thread's answers never land inside a sequence of the owner's.
    bool Send(const std::vector<std::uint8_t>& bytes)
    {
        return SendData(bytes, Clock::now() + kControlSendTimeout, Payload::PortControl);
    }

    bool SendData(const std::vector<std::uint8_t>& bytes, Clock::time_point deadline,
                  Payload payload)
    {
        {
            // A server that closed its side may still take bytes into the void.
            const std::lock_guard lock(mutex_);
            if (failed_) {
                return false;
            }
        }
        const bool data = payload != Payload::PortControl;
        const std::lock_guard sendLock(sendMutex_);
        std::size_t sent = 0;
        const auto status = connection_->Send(bytes, deadline, data, sent);
        if (status == SendStatus::Sent) {
            return true;
        }
        // A write cut short leaves part of a frame on the line, as a local port would; half a
        // telnet pair would garble whatever we send next, so that pair is finished.
        const bool usable = data && (!EndsInsidePair(bytes, sent, payload == Payload::TextData) ||
                                     connection_->Send(std::span(bytes).subspan(sent, 1),
                                                       Clock::now() + kControlSendTimeout, false,
                                                       sent) == SendStatus::Sent);
        if (status == SendStatus::Failed || !usable) {
            MarkFailed();
        }
        return false;
    }

    static bool EndsInsidePair(const std::vector<std::uint8_t>& encoded, std::size_t sent,
                               bool text)
    {
        std::size_t at = 0;
        while (at < sent) {
            const bool pair = encoded[at] == telnet::kIac || (text && encoded[at] == telnet::kCr);
            at += pair ? 2 : 1;
        }
        return at > sent;
    }

    bool Lost() const
    {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

    void SetSpeedFault(std::optional<platform::PortError> fault)
    {
        const std::lock_guard lock(mutex_);
        speedFault_ = std::move(fault);
    }

    void MarkFailed()
    {
        {
            const std::lock_guard lock(mutex_);
            // Traced once, when first seen, wherever it is seen: under a read, a write, or
            // while a port command waits for its answer.
            if (!failed_ && !closing_) {
                qCInfo(platform::lcPort, "%s: connection lost", url_.c_str());
            }
            failed_ = true;
            receiving_ = false;
        }
        changed_.notify_all();
    }

    void ReceiveLoop()
    {
        TelnetDecoder decoder;
        std::vector<TelnetEvent> events;
        std::array<std::uint8_t, kReceiveChunk> chunk{};
        for (;;) {
            // From the moment bytes leave the socket until they are in received_, someone asking
            // whether input waits is told so.
            const std::size_t n = connection_->Receive(chunk, [this] {
                const std::lock_guard lock(mutex_);
                receiving_ = true;
            });
            if (n == 0) {
                break;  // closed by the server, the connection failed, or destruction
            }
            events.clear();
            decoder.Feed(std::span(chunk).first(n), events);
            std::vector<std::uint8_t> reply;
            {
                const std::lock_guard lock(mutex_);
                for (const auto& event : events) {
                    Handle(event, reply);
                }
                receiving_ = false;
            }
            changed_.notify_all();
            if (!reply.empty() && !Send(reply)) {
                break;
            }
        }
        MarkFailed();
    }

    // Called with mutex_ held. Appends to `reply` what the server must be told in return.
    void Handle(const TelnetEvent& event, std::vector<std::uint8_t>& reply)
    {
        switch (event.kind) {
            case TelnetEventKind::Data: {
                // The mode in force where these bytes sit in the stream: an option change
                // before them has been handled already.
                const bool binary = options_.Remote(telnet::kOptionBinary) == State::On;
                if (binary) {
                    textFilter_.Reset();
                }
                for (const std::uint8_t byte : event.bytes) {
                    if ((binary || textFilter_.Keep(byte)) &&
                        received_.size() < kReceiveQueueLimit) {
                        received_.push_back(byte);
                    }
                }
                break;
            }
            case TelnetEventKind::Option:
                options_.Receive(event.command, event.option, reply);
                break;
            case TelnetEventKind::Subnegotiation:
                HandleComPort(event, reply);
                break;
            case TelnetEventKind::Command:
                break;
        }
    }

    void HandleComPort(const TelnetEvent& event, std::vector<std::uint8_t>& reply)
    {
        const auto message = AsComPort(event);
        if (!message || !comport::IsServerCode(message->code)) {
            return;
        }
        const std::uint8_t code = comport::ClientCode(message->code);
        if (code == comport::kNotifyModemState && !message->value.empty()) {
            modemState_ = message->value.front();
        } else if (code == comport::kFlowControlSuspend || code == comport::kFlowControlResume) {
            suspended_ = code == comport::kFlowControlSuspend;
        } else if (code == comport::kPurgeData) {
            received_.clear();
        } else if (code == comport::kSignature && message->value.empty()) {
            // An empty signature asks for ours.
            const Bytes text(kSignature.begin(), kSignature.end());
            EncodeComPort(comport::kSignature, text, reply);
        }
        const auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) {
            return p.code == code && !p.value;
        });
        if (waiting != pending_.end()) {
            waiting->value = message->value;
        }
    }

    const std::unique_ptr<TcpConnection> connection_;
    const std::string url_;
    std::vector<std::uint8_t> requests_;  // our option requests, sent by Negotiate
    std::thread receiver_;
    std::mutex sendMutex_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    TelnetOptions options_;
    std::deque<std::uint8_t> received_;
    std::uint64_t delivered_ = 0;  // bytes Read() handed out
    bool receiving_ = false;       // bytes out of the socket, not yet in received_
    TextDataFilter textFilter_;
    bool wakePending_ = false;
    bool failed_ = false;
    bool closing_ = false;                           // the destructor has begun
    std::optional<platform::PortError> speedFault_;  // the last speed not granted as asked
    bool suspended_ = false;                         // the server asked us to hold our data
    std::uint8_t modemState_ = 0;
    std::list<PendingAnswer> pending_;      // the owner's requests, oldest first
    std::optional<std::uint32_t> inForce_;  // owner thread only
};

}  // namespace

std::unique_ptr<platform::SerialDevice> OpenRfc2217Device(const NetworkPortAddress& address,
                                                          platform::PortError* why)
{
    ConnectFailure failure{};
    auto connection = TcpConnection::Connect(address, Clock::now() + kConnectTimeout, failure);
    const std::string url = FormatNetworkPortUrl(address);
    if (!connection) {
        qCInfo(platform::lcPort, "%s not opened: %s", url.c_str(), Describe(failure));
        if (why != nullptr) {
            *why = ConnectError(failure, url);
        }
        return nullptr;
    }
    auto device = std::make_unique<Rfc2217Device>(std::move(connection), url);
    if (auto failed = device->Negotiate()) {
        qCInfo(platform::lcPort, "%s not opened: negotiation failed: %s", url.c_str(),
               failed->trace);
        if (why != nullptr) {
            *why = std::move(failed->error);
        }
        return nullptr;
    }
    return device;
}

platform::PortError ConnectError(ConnectFailure failure, const std::string& url)
{
    switch (failure) {
        case ConnectFailure::NameLookup:
            return {platform::PortFault::NameLookupFailed, url, {}};
        case ConnectFailure::Refused:
            return {platform::PortFault::ConnectionRefused, url, {}};
        case ConnectFailure::TimedOut:
            return {platform::PortFault::NoAnswer, url, {}};
        case ConnectFailure::Unreachable:
            break;
    }
    // No route or the network down: to the technician as silent a server as one that is off.
    return {platform::PortFault::NoAnswer, url + ": rede ou servidor inalcançável", {}};
}

}  // namespace brenvo::rfc2217
