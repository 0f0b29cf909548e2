#include "platform/TtySerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "platform/Descriptor.h"
#include "platform/LineSpeeds.h"
#include "platform/Trace.h"

namespace brenvo::platform {

namespace {

// The driver's code for each speed the program offers; B0 for any other.
constexpr speed_t TermiosCode(std::uint32_t baud)
{
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return B0;
    }
}
static_assert(std::ranges::all_of(kLineSpeeds,
                                  [](std::uint32_t baud) { return TermiosCode(baud) != B0; }),
              "every offered speed needs its driver code");

// Anything the program does not offer is refused before the driver is asked.
std::optional<speed_t> SpeedCode(std::uint32_t baud)
{
    if (std::ranges::find(kLineSpeeds, baud) == kLineSpeeds.end()) {
        return std::nullopt;
    }
    return TermiosCode(baud);
}

// A speed that another program left and we never offer counts as our slowest, so that the time a
// write may take errs on the long side.
std::uint32_t BitsPerSecond(speed_t code)
{
    for (const std::uint32_t baud : kLineSpeeds) {
        if (TermiosCode(baud) == code) {
            return baud;
        }
    }
    return kLineSpeeds.front();
}

void DrainEvents(int eventFd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(eventFd, &count, sizeof count);
}

constexpr tcflag_t Flags(int bits)
{
    return static_cast<tcflag_t>(bits);
}

// The control-mode bits we ask for; a driver that hands back others has refused the settings.
constexpr tcflag_t kLineBitsMask = Flags(CSIZE | PARENB | CSTOPB | CLOCAL | CREAD) | CRTSCTS;
constexpr tcflag_t kLineBitsWanted = Flags(CS8 | CLOCAL | CREAD);

// Raw 8N1 without flow control: every byte goes through as it arrives, none is swallowed as a
// control character or rewritten, and a NUL or 0x11/0x13 in a firmware block is only data.
termios RawLine(termios settings, speed_t speed)
{
    settings.c_iflag &= ~Flags(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                               ICRNL | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~Flags(OPOST);
    settings.c_lflag &= ~Flags(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~kLineBitsMask;
    settings.c_cflag |= kLineBitsWanted;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    return settings;
}

bool SameLine(const termios& got, const termios& wanted)
{
    return cfgetispeed(&got) == cfgetispeed(&wanted) && cfgetospeed(&got) == cfgetospeed(&wanted) &&
           (got.c_cflag & kLineBitsMask) == (wanted.c_cflag & kLineBitsMask);
}

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// tcsetattr succeeds when any part was taken, so only reading back tells whether the driver
// accepted the settings.
bool SetLine(const TermiosCalls& calls, int fd, const termios& wanted)
{
    termios got{};
    return calls.set(fd, TCSANOW, &wanted) == 0 && calls.get(fd, &got) == 0 &&
           SameLine(got, wanted);
}

int PollTimeout(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

// How often a close looks whether the bytes still queued have gone out.
constexpr int kDrainPollMs = 10;

// The trace's words for a port that is this program's own terminal.
constexpr const char* kOwnTerminal = "the terminal this program runs in, not a printer's port";

// A local port's settings as its first open found them, and the device they were found on.
struct TtyLineToRestore final : LineToRestore {
    TtyLineToRestore(const termios& found, dev_t device) : settings(found), number(device) {}
    termios settings;
    dev_t number;
};

}  // namespace

std::unique_ptr<TtySerialDevice> TtySerialDevice::Open(const std::string& path, TermiosCalls calls,
                                                       const HolderSources& sources, PortError* why)
{
    // The user is told the device and the cause; the trace says more where there is more.
    const auto refuse = [&path, why](PortError error, const std::string& traceDetail = {}) {
        qCInfo(lcPort, "%s did not open: %s%s", path.c_str(), TraceName(error.fault),
               traceDetail.empty() ? "" : (": " + traceDetail).c_str());
        if (why != nullptr) {
            *why = std::move(error);
        }
        return std::unique_ptr<TtySerialDevice>();
    };
    const auto refuseErrno = [&path, &refuse](int error) {
        PortError cause = PortErrorOfErrno(error, path);
        const std::string extra = cause.detail != path ? cause.detail : std::string();
        return refuse(std::move(cause), extra);
    };
    if (path.empty()) {
        return refuse({PortFault::NoSuchDevice, "nome vazio", {}});
    }
    // Only a character device is opened at all: a FIFO or a regular file behind a
    // misconfigured name is never touched.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return refuseErrno(errno);
    }
    if (!S_ISCHR(before.st_mode)) {
        return refuse({PortFault::NotSerialPort, path, {}});
    }
    // Settings made for a printer would leave the user's own terminal without echo.
    if (IsControllingTerminal(before.st_rdev)) {
        return refuse({PortFault::NotSerialPort, path + ", o terminal deste programa", {}},
                      kOwnTerminal);
    }
    Descriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        return refuseErrno(errno);
    }
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || opened.st_rdev != before.st_rdev) {
        return refuse({PortFault::NoSuchDevice, path + " mudou enquanto era aberto", {}},
                      "the device node changed while it was being opened");
    }
    termios line{};
    if (::isatty(fd.Get()) != 1 || calls.get(fd.Get(), &line) != 0) {
        return refuse({PortFault::NotSerialPort, path, {}});
    }
    // Also when /dev/tty could not tell: the terminal of our own session.
    if (::tcgetsid(fd.Get()) == ::getsid(0)) {
        return refuse({PortFault::NotSerialPort, path + ", o terminal deste programa", {}},
                      kOwnTerminal);
    }
    // Other programs are asked once it is known to be a terminal, before anything is changed on
    // it. Opening it changed nothing for a program that has it open already: only the first open
    // raises the modem lines.
    std::error_code error;
    const std::string node = std::filesystem::canonical(path, error).string();
    PortLock lock;
    std::optional<PortHolder> holder;
    if (lock.Take(sources, error ? path : node, holder) == PortLock::Outcome::Held) {
        return refuse({PortFault::HeldByAnother, DescribeHolder(*holder), {}},
                      DescribeHolder(*holder) + ", by its lock file");
    }
    if (const auto opener = OpenedByAnother(sources, before.st_rdev)) {
        return refuse({PortFault::HeldByAnother, DescribeHolder(*opener), {}},
                      DescribeHolder(*opener) + ", which has it open");
    }
    // flock keeps out other programs that lock, even when run by root; TIOCEXCL keeps out every
    // other opener that is not root.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.Get(), TIOCEXCL) != 0) {
        return refuseErrno(errno);
    }
    Descriptor wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    Descriptor writeWakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wakeFd.Get() < 0 || writeWakeFd.Get() < 0) {
        return refuseErrno(errno);
    }
    return std::unique_ptr<TtySerialDevice>(new TtySerialDevice(
        Opened{
            .path = path,
            .fd = fd.Release(),
            .wakeFd = wakeFd.Release(),
            .writeWakeFd = writeWakeFd.Release(),
            .baud = BitsPerSecond(cfgetospeed(&line)),
            .number = opened.st_rdev,
            .found = line,
            .lock = std::move(lock),
        },
        std::move(calls)));
}

TtySerialDevice::~TtySerialDevice()
{
    // As found: a terminal program that opens it next, or a user whose terminal a ports entry
    // named, gets the line back as it was before us.
    DrainOutput();
    // A port that was only probed, or set as it already was, is not set again: some drivers
    // reprogram the line for any setting.
    termios now{};
    if (restoreAtClose_ && (termios_.get(fd_, &now) != 0 || !SameSettings(now, found_))) {
        termios_.set(fd_, TCSANOW, &found_);
    }
    // The exclusive flag belongs to the tty, not to our descriptor: clear it so that it does not
    // outlive us while something else still has the device open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(wakeFd_);
    ::close(writeWakeFd_);
}

std::unique_ptr<LineToRestore> TtySerialDevice::HandOverLineToRestore()
{
    // Raw it stays, so that nothing the printer sends between the close and the next open's
    // settings is echoed to it, rewritten, or held back for a line end.
    restoreAtClose_ = false;
    return std::make_unique<TtyLineToRestore>(found_, number_);
}

void TtySerialDevice::TakeOverLineToRestore(std::unique_ptr<LineToRestore> line)
{
    const auto* handed = dynamic_cast<const TtyLineToRestore*>(line.get());
    if (handed != nullptr && handed->number == number_) {
        found_ = handed->settings;
    }
}

void TtySerialDevice::DrainOutput()
{
    // Changing the speed under bytes still queued would garble them. A queue that does not empty
    // within the bytes' time on the wire and the margin never will; it is dropped, as the port
    // is closed anyway.
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + WriteTimeLimit(static_cast<std::size_t>(queued), baud_);
    while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, kDrainPollMs);
    }
    if (queued > 0) {
        ::tcflush(fd_, TCOFLUSH);
    }
}

std::string DeviceIdentity(dev_t number)
{
    return "device " + std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

std::string TtySerialDevice::Identity() const
{
    return DeviceIdentity(number_);
}

bool TtySerialDevice::Configure(std::uint32_t baud)
{
    termios old{};
    if (termios_.get(fd_, &old) != 0) {
        return false;
    }
    const auto speed = SpeedCode(baud);
    const bool taken = speed && SetLine(termios_, fd_, RawLine(old, *speed));
    if (!taken) {
        // Only the speed is turned down; the line stays ours. Putting the old settings back whole
        // would leave a tty that nobody opened since boot cooked: replies rewritten, bytes echoed.
        const bool kept = SetLine(termios_, fd_, RawLine(old, cfgetospeed(&old)));
        qCInfo(lcPort, "%s: %u bit/s refused, the line keeps its old speed (%u bit/s)%s",
               path_.c_str(), baud, BitsPerSecond(cfgetospeed(&old)),
               kept ? "" : ", but the driver refused our line settings at that speed too");
    }
    baud_ = taken ? baud : BitsPerSecond(cfgetospeed(&old));
    {
        const std::lock_guard lock(faultMutex_);
        if (!taken) {
            fault_ = SpeedRefusal(baud, baud_);
        } else if (fault_ && fault_->fault == PortFault::SpeedRefused) {
            fault_.reset();
        }
    }
    // A device without modem lines (a pseudo-terminal) refuses this; the line is usable anyway.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &lines);
    return taken;
}

bool TtySerialDevice::Write(const std::uint8_t* bytes, std::size_t length)
{
    const auto deadline = std::chrono::steady_clock::now() + WriteTimeLimit(length, baud_);
    const std::uint64_t wakesBefore = wakes_.load();
    while (length > 0) {
        const ssize_t written = ::write(fd_, bytes, length);
        if (written > 0) {
            bytes += written;
            length -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // The driver's queue is full: wait for room, until the deadline or a wake-up.
            if (wakes_.load() != wakesBefore) {
                return false;
            }
            std::array<pollfd, 2> fds{{{fd_, POLLOUT, 0}, {writeWakeFd_, POLLIN, 0}}};
            const int ready = ::poll(fds.data(), fds.size(), PollTimeout(deadline));
            if (ready == 0 || (ready < 0 && errno != EINTR)) {
                return false;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                DrainEvents(writeWakeFd_);
            }
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

bool TtySerialDevice::InputWaiting() const
{
    // The queue first: bytes read from it after this look were being taken already.
    int waiting = 0;
    return (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) || taking_.load();
}

ReadStatus TtySerialDevice::Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                                 std::size_t& got)
{
    got = 0;
    if (failed_) {
        return ReadStatus::Failed;
    }
    // A read of 0 bytes would look like end of file; there is nothing to wait for either.
    if (max == 0) {
        return ReadStatus::Timeout;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::array<pollfd, 2> fds{{{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}}};
        const int ready =
            ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : PollTimeout(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Failed();
        }
        if ((fds[0].revents & POLLIN) != 0) {
            DrainEvents(wakeFd_);
            return ReadStatus::Woken;
        }
        if (ready == 0) {
            return ReadStatus::Timeout;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            // Said before the bytes leave the driver's queue, and until they are counted as
            // delivered: someone asking whether input waits never finds them in neither place.
            taking_ = true;
            const ssize_t count = ::read(fd_, buffer, max);
            if (count > 0) {
                got = static_cast<std::size_t>(count);
                delivered_ += got;
                taking_ = false;
                return ReadStatus::Data;
            }
            taking_ = false;
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // End of file or EIO: the device was unplugged or its other end closed.
            return Failed();
        }
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Failed();
        }
    }
}

ReadStatus TtySerialDevice::Failed()
{
    failed_ = true;
    const std::lock_guard lock(faultMutex_);
    fault_ = PortError{PortFault::ConnectionLost, path_ + " sumiu ou o outro lado o fechou", {}};
    return ReadStatus::Failed;
}

std::optional<PortError> TtySerialDevice::Fault() const
{
    const std::lock_guard lock(faultMutex_);
    return fault_;
}

void TtySerialDevice::Wake()
{
    wakes_.fetch_add(1);
    const std::uint64_t one = 1;
    for (const int eventFd : {wakeFd_, writeWakeFd_}) {
        [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
    }
}

bool TtySerialDevice::Purge()
{
    return ::tcflush(fd_, TCIOFLUSH) == 0;
}

std::optional<std::uint32_t> TtySerialDevice::ModemStatus()
{
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
        return std::nullopt;
    }
    std::uint32_t status = 0;
    status |= (lines & TIOCM_CTS) != 0 ? kModemCts : 0;
    status |= (lines & TIOCM_DSR) != 0 ? kModemDsr : 0;
    status |= (lines & TIOCM_RI) != 0 ? kModemRing : 0;
    status |= (lines & TIOCM_CD) != 0 ? kModemCd : 0;
    return status;
}

bool TtySerialDevice::SetRts(bool raised)
{
    int line = TIOCM_RTS;
    return ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

}  // namespace brenvo::platform
