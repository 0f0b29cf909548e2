#include "Rfc2217Device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "TelnetCodec.h"
#include "TelnetOptions.h"

namespace brenvo::platform {

namespace {

namespace telnet = rfc2217::telnet;
namespace comport = rfc2217::comport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A server that has not accepted the connection by then is taken as absent: the port list is
// probed at start, and a dead address must not hold the window up for long.
constexpr milliseconds kConnectTimeout{3000};
// Servers answer option requests and port commands at once; this only bounds a server that
// never answers, so it allows for a slow remote link rather than for the server itself.
constexpr milliseconds kAnswerTimeout{2000};
// A server that takes no byte of ours for this long is gone; a local port would have drained
// a whole firmware block many times over.
constexpr milliseconds kSendStallTimeout{10000};

// Every line and every change bit. With the CTS change bit alone some servers report CTS
// rising but never its drop, and the watcher must see both.
constexpr std::uint8_t kModemStateMask = 0xFF;
// CD, RI, DSR and CTS, as a local port reports its lines; the change bits are the server's own.
constexpr std::uint8_t kModemLineBits = 0xF0;
// Line-state reports carry nothing the program uses; without a zero mask some servers send
// one for every transmitter-empty change.
constexpr std::uint8_t kLineStateMask = 0x00;

// Bytes kept for a reader that is not reading. A local driver drops what overflows its buffer
// too; the reader normally drains this within one burst.
constexpr std::size_t kReceiveQueueLimit = 64 * 1024;
constexpr std::size_t kReceiveChunk = 4096;

constexpr std::string_view kSignature = "Brenvo";

constexpr std::size_t kClientCodes = comport::kLastClientCode + 1;

// True for letters, digits and hyphens, not starting or ending with a hyphen, 1 to 63 long.
bool IsDnsLabel(std::string_view label)
{
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

bool IsHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253) {
        return false;
    }
    const bool numeric = std::all_of(host.begin(), host.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (numeric) {
        in_addr address{};
        return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        if (!IsDnsLabel(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::vector<Endpoint> Lookup(const std::string& host, const std::string& service, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    std::vector<Endpoint> endpoints;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return endpoints;
    }
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen <= sizeof(sockaddr_storage)) {
            Endpoint endpoint;
            std::memcpy(&endpoint.address, ai->ai_addr, ai->ai_addrlen);
            endpoint.length = ai->ai_addrlen;
            endpoint.family = ai->ai_family;
            endpoints.push_back(endpoint);
        }
    }
    freeaddrinfo(found);
    return endpoints;
}

bool IsAddressLiteral(const std::string& host)
{
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The addresses of `host`, or none when the lookup has not finished by the deadline. A name
// lookup can hang far longer than the connect time-out when no name server answers, so it
// runs on a thread of its own, which is left to finish alone when the deadline passes.
std::vector<Endpoint> Resolve(const NetworkPortAddress& address, Clock::time_point deadline)
{
    const std::string service = std::to_string(address.port);
    if (IsAddressLiteral(address.host)) {
        return Lookup(address.host, service, AI_NUMERICHOST | AI_NUMERICSERV);
    }
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<Endpoint> endpoints;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, host = address.host, service] {
        auto endpoints = Lookup(host, service, AI_NUMERICSERV);
        {
            const std::lock_guard lock(pending->mutex);
            pending->endpoints = std::move(endpoints);
            pending->finished = true;
        }
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
        return {};
    }
    return std::move(pending->endpoints);
}

// Connects within the deadline to the first address of the host that answers; -1 when none
// does.
int ConnectWithin(const NetworkPortAddress& address, Clock::time_point deadline)
{
    int connected = -1;
    for (const Endpoint& endpoint : Resolve(address, deadline)) {
        if (connected >= 0) {
            break;
        }
        const int fd = socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        bool ok =
            connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) == 0;
        if (!ok && errno == EINPROGRESS) {
            for (;;) {
                const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    break;
                }
                pollfd pfd{fd, POLLOUT, 0};
                const int ready = poll(&pfd, 1, static_cast<int>(left));
                if (ready == 0 || (ready < 0 && errno == EINTR)) {
                    continue;  // the deadline decides, not how poll rounded it
                }
                if (ready > 0) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                }
                break;
            }
        }
        if (ok) {
            connected = fd;
        } else {
            close(fd);
        }
    }
    if (connected >= 0) {
        // A frame is one small write followed by silence; Nagle's wait for an acknowledgement
        // would hold it back and could split a reply burst on the way back.
        const int on = 1;
        setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return connected;
}

class Rfc2217Device final : public SerialDevice {
public:
    Rfc2217Device(int socketFd, int stopFd) : fd_(socketFd), stopFd_(stopFd)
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
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
        receiver_.join();
        close(fd_);
        close(stopFd_);
    }

    Rfc2217Device(const Rfc2217Device&) = delete;
    Rfc2217Device& operator=(const Rfc2217Device&) = delete;

    // Agrees on binary transfer both ways and on the port option, then asks for modem-state
    // reports. False when the server does not take the port option in time.
    bool Negotiate()
    {
        if (!Send(requests_)) {
            return false;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kAnswerTimeout, [this] {
            return failed_ || (options_.Local(telnet::kOptionComPort) != State::Asked &&
                               options_.Local(telnet::kOptionBinary) != State::Asked &&
                               options_.Remote(telnet::kOptionBinary) != State::Asked);
        });
        if (failed_ || options_.Local(telnet::kOptionComPort) != State::On) {
            return false;
        }
        lock.unlock();
        std::vector<std::uint8_t> out;
        rfc2217::EncodeComPort(comport::kSetLineStateMask, kLineStateMask, out);
        rfc2217::EncodeComPort(comport::kSetModemStateMask, kModemStateMask, out);
        return Send(out);
    }

    bool Configure(std::uint32_t baud) override
    {
        std::vector<std::uint8_t> answer;
        if (!Request({{comport::kSetBaudRate, ToBytes(comport::EncodeBaud(baud))}}, &answer)) {
            return false;
        }
        // Some servers pad the rate with extra bytes; the first four are the rate.
        const auto granted = answer.size() >= 4 ? comport::DecodeBaud(std::span(answer).first(4))
                                                : std::optional<std::uint32_t>{};
        if (granted != baud) {
            // The server runs the line at another rate than asked. A local port that refuses a
            // speed keeps the settings it had, so put the previous rate back.
            if (inForce_ && granted != inForce_) {
                Request({{comport::kSetBaudRate, ToBytes(comport::EncodeBaud(*inForce_))}},
                        nullptr);
            }
            return false;
        }
        inForce_ = baud;
        std::vector<std::vector<std::uint8_t>> answers;
        const bool answered = Request(
            {
                {comport::kSetDataSize, {8}},
                {comport::kSetParity, {comport::kParityNone}},
                {comport::kSetStopSize, {comport::kStopSizeOne}},
                {comport::kSetControl, {comport::kControlFlowNone}},
            },
            nullptr, &answers);
        // The flow-control answer is not judged: some servers echo a fixed value for it.
        const bool lineSet = answered && answers[0] == Bytes{8} &&
                             answers[1] == Bytes{comport::kParityNone} &&
                             answers[2] == Bytes{comport::kStopSizeOne};
        return SetLine(comport::kControlDtrOn) && SetLine(comport::kControlRtsOn) && lineSet;
    }

    bool Write(const std::uint8_t* bytes, std::size_t length) override
    {
        std::vector<std::uint8_t> out;
        rfc2217::EncodeData(std::span(bytes, length), out);
        return Send(out);
    }

    ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs, std::size_t& got) override
    {
        got = 0;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, milliseconds(std::max(timeoutMs, 0)),
                          [this] { return wakePending_ || !received_.empty() || failed_; });
        if (wakePending_) {
            wakePending_ = false;
            return ReadStatus::Woken;
        }
        if (!received_.empty() && max > 0) {
            got = std::min(max, received_.size());
            const auto end = received_.begin() + static_cast<std::ptrdiff_t>(got);
            std::copy(received_.begin(), end, buffer);
            received_.erase(received_.begin(), end);
            return ReadStatus::Data;
        }
        // Bytes that arrived before the connection dropped are handed out first.
        return failed_ ? ReadStatus::Failed : ReadStatus::Timeout;
    }

    void Wake() override
    {
        {
            const std::lock_guard lock(mutex_);
            wakePending_ = true;
        }
        changed_.notify_all();
    }

    bool Purge() override
    {
        {
            const std::lock_guard lock(mutex_);
            received_.clear();
        }
        // The answer also clears what arrived before the server purged (see Handle).
        return Request({{comport::kPurgeData, {comport::kPurgeBoth}}}, nullptr);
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
        rfc2217::EncodeComPort(comport::kNotifyModemState, {}, out);
        rfc2217::EncodeComPort(comport::kSetModemStateMask, kModemStateMask, out);
        Send(out);
        const std::lock_guard lock(mutex_);
        return static_cast<std::uint32_t>(modemState_ & kModemLineBits);
    }

    bool SetRts(bool raised) override
    {
        return SetLine(raised ? comport::kControlRtsOn : comport::kControlRtsOff);
    }

private:
    using State = rfc2217::TelnetOptions::State;
    using Bytes = std::vector<std::uint8_t>;

    // DTR and RTS changes are sent without waiting for their answer: a server whose port cannot
    // drive a line (ser2net on a pseudo-terminal) never answers, and the watcher would stall
    // for the whole answer time-out on every RTS pulse. The change still reaches the line
    // before any byte written after it, since both travel on the one connection.
    bool SetLine(std::uint8_t control)
    {
        std::vector<std::uint8_t> out;
        rfc2217::EncodeComPort(comport::kSetControl, control, out);
        return Send(out);
    }

    template <std::size_t N>
    static Bytes ToBytes(const std::array<std::uint8_t, N>& value)
    {
        return {value.begin(), value.end()};
    }

    // Sends the commands in one go and waits until the server has answered each of them.
    // `first` receives the value of the first answer, `all` the values in the order sent.
    bool Request(const std::vector<std::pair<std::uint8_t, Bytes>>& commands, Bytes* first,
                 std::vector<Bytes>* all = nullptr)
    {
        std::vector<std::uint8_t> out;
        std::array<std::uint32_t, kClientCodes> expected{};
        std::array<std::uint32_t, kClientCodes> before{};
        {
            const std::lock_guard lock(mutex_);
            if (failed_) {
                return false;
            }
            before = answerCount_;
        }
        for (const auto& [code, value] : commands) {
            rfc2217::EncodeComPort(code, value, out);
            ++expected[code];
        }
        if (!Send(out)) {
            return false;
        }
        std::unique_lock lock(mutex_);
        const auto complete = [&] {
            for (std::size_t code = 0; code < kClientCodes; ++code) {
                if (answerCount_[code] - before[code] < expected[code]) {
                    return false;
                }
            }
            return true;
        };
        if (!changed_.wait_for(lock, kAnswerTimeout, [&] { return failed_ || complete(); }) ||
            !complete()) {
            return false;
        }
        // The n-th answer to a command after `before` answers the n-th request of it.
        std::vector<Bytes> values;
        std::array<std::uint32_t, kClientCodes> taken{};
        for (const auto& command : commands) {
            const std::uint8_t code = command.first;
            const std::uint32_t sequence = before[code] + ++taken[code];
            const auto& kept = answers_[code];
            const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& answer) {
                return answer.first == sequence;
            });
            if (it == kept.end()) {
                return false;
            }
            values.push_back(it->second);
        }
        if (first != nullptr) {
            *first = values.front();
        }
        if (all != nullptr) {
            *all = std::move(values);
        }
        return true;
    }

    // Sends whole telnet sequences; holds the send lock throughout so that the receive
    // thread's answers never land inside a sequence of the owner's.
    bool Send(const std::vector<std::uint8_t>& bytes)
    {
        {
            // A server that closed its side may still take bytes into the void.
            const std::lock_guard lock(mutex_);
            if (failed_) {
                return false;
            }
        }
        const std::lock_guard sendLock(sendMutex_);
        std::size_t sent = 0;
        auto stallDeadline = Clock::now() + kSendStallTimeout;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                stallDeadline = Clock::now() + kSendStallTimeout;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto left =
                    std::chrono::ceil<milliseconds>(stallDeadline - Clock::now()).count();
                // Destruction must not wait out a stalled server.
                std::array<pollfd, 2> fds{pollfd{fd_, POLLOUT, 0}, pollfd{stopFd_, POLLIN, 0}};
                const int ready =
                    left > 0 ? poll(fds.data(), fds.size(), static_cast<int>(left)) : 0;
                if ((ready > 0 && fds[1].revents == 0) || (ready < 0 && errno == EINTR)) {
                    continue;
                }
            }
            MarkFailed();
            return false;
        }
        return true;
    }

    void MarkFailed()
    {
        {
            const std::lock_guard lock(mutex_);
            failed_ = true;
        }
        changed_.notify_all();
    }

    void ReceiveLoop()
    {
        rfc2217::TelnetDecoder decoder;
        std::vector<rfc2217::TelnetEvent> events;
        std::array<std::uint8_t, kReceiveChunk> chunk{};
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (fds[1].revents != 0) {
                return;  // the device is being destroyed; nobody reads any more
            }
            if (fds[0].revents == 0) {
                continue;
            }
            const ssize_t n = recv(fd_, chunk.data(), chunk.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (n <= 0) {
                break;  // closed by the server, or the connection failed
            }
            events.clear();
            decoder.Feed(std::span(chunk).first(static_cast<std::size_t>(n)), events);
            std::vector<std::uint8_t> reply;
            {
                const std::lock_guard lock(mutex_);
                for (const auto& event : events) {
                    Handle(event, reply);
                }
            }
            changed_.notify_all();
            if (!reply.empty() && !Send(reply)) {
                break;
            }
        }
        MarkFailed();
    }

    // Called with mutex_ held. Appends to `reply` what the server must be told in return.
    void Handle(const rfc2217::TelnetEvent& event, std::vector<std::uint8_t>& reply)
    {
        switch (event.kind) {
            case rfc2217::TelnetEventKind::Data: {
                const std::size_t room = kReceiveQueueLimit - received_.size();
                const std::size_t take = std::min(room, event.bytes.size());
                received_.insert(received_.end(), event.bytes.begin(),
                                 event.bytes.begin() + static_cast<std::ptrdiff_t>(take));
                break;
            }
            case rfc2217::TelnetEventKind::Option:
                options_.Receive(event.command, event.option, reply);
                break;
            case rfc2217::TelnetEventKind::Subnegotiation:
                HandleComPort(event, reply);
                break;
            case rfc2217::TelnetEventKind::Command:
                break;
        }
    }

    void HandleComPort(const rfc2217::TelnetEvent& event, std::vector<std::uint8_t>& reply)
    {
        const auto message = rfc2217::AsComPort(event);
        if (!message || !comport::IsServerCode(message->code)) {
            return;
        }
        const std::uint8_t code = comport::ClientCode(message->code);
        if (code == comport::kNotifyModemState && !message->value.empty()) {
            modemState_ = message->value.front();
        } else if (code == comport::kPurgeData) {
            received_.clear();
        } else if (code == comport::kSignature && message->value.empty()) {
            // An empty signature asks for ours.
            const Bytes text(kSignature.begin(), kSignature.end());
            rfc2217::EncodeComPort(comport::kSignature, text, reply);
        }
        // Answers are numbered per command so that a request finds its own among late answers
        // to an earlier one and unasked reports; only the last few can still be waited for.
        auto& kept = answers_[code];
        kept.emplace_back(++answerCount_[code], message->value);
        if (kept.size() > kKeptAnswers) {
            kept.pop_front();
        }
    }

    // The largest batch of one command that Configure sends, with room for unasked reports.
    static constexpr std::size_t kKeptAnswers = 8;

    const int fd_;
    const int stopFd_;
    std::vector<std::uint8_t> requests_;  // our option requests, sent by Negotiate
    std::thread receiver_;
    std::mutex sendMutex_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    rfc2217::TelnetOptions options_;
    std::deque<std::uint8_t> received_;
    bool wakePending_ = false;
    bool failed_ = false;
    std::uint8_t modemState_ = 0;
    std::array<std::uint32_t, kClientCodes> answerCount_{};
    std::array<std::deque<std::pair<std::uint32_t, Bytes>>, kClientCodes> answers_;
    std::optional<std::uint32_t> inForce_;  // owner thread only
};

}  // namespace

std::optional<NetworkPortAddress> ParseNetworkPortUrl(const std::string& url)
{
    constexpr std::string_view kScheme = "rfc2217://";
    std::string_view rest(url);
    if (!rest.starts_with(kScheme)) {
        return std::nullopt;
    }
    rest.remove_prefix(kScheme.size());
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        in6_addr address{};
        if (host.empty() || inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
            return std::nullopt;
        }
        rest.remove_prefix(close + 1);
    } else {
        host = rest.substr(0, rest.find(':'));
        if (!IsHostName(host)) {
            return std::nullopt;
        }
        rest.remove_prefix(host.size());
    }
    if (!rest.starts_with(':')) {
        return std::nullopt;
    }
    const auto port = ParsePort(rest.substr(1));
    if (!port) {
        return std::nullopt;
    }
    return NetworkPortAddress{std::string(host), *port};
}

std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string& url)
{
    const auto address = ParseNetworkPortUrl(url);
    if (!address) {
        return nullptr;
    }
    const int fd = ConnectWithin(*address, Clock::now() + kConnectTimeout);
    if (fd < 0) {
        return nullptr;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        close(fd);
        return nullptr;
    }
    auto device = std::make_unique<Rfc2217Device>(fd, stopFd);
    if (!device->Negotiate()) {
        return nullptr;
    }
    return device;
}

}  // namespace brenvo::platform
