#include "platform/TtySerialDevice.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <QLoggingCategory>

#include "ChildProcess.h"
#include "OwnLockFolder.h"
#include "PortTrace.h"
#include "SerialTestSupport.h"

namespace brenvo::test {
namespace {

using namespace std::chrono_literals;
using brenvo::testing::PortTrace;
using platform::ReadStatus;
using platform::TtySerialDevice;

// A line as a tty that nobody has opened since boot has it, plus parity and flow control.
void LeaveCooked(PtyPair& pty, speed_t speed)
{
    termios cooked = pty.SlaveSettings();
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&cooked, speed);
    cfsetospeed(&cooked, speed);
    pty.SetSlaveSettings(cooked);
}

void ExpectRaw8N1At(const termios& line, speed_t speed)
{
    EXPECT_EQ(cfgetospeed(&line), speed);
    EXPECT_EQ(cfgetispeed(&line), speed);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

// What a technician's machine may hold behind a port's name.
struct OpenScene {
    TempDir dir;
    PtyPair pty;
    std::unique_ptr<TtySerialDevice> ours;
    int theirs = -1;  // another program's descriptor on the pseudo-terminal
    std::unique_ptr<testing::ChildProcess> holder;  // another process that has it open

    OpenScene() = default;
    OpenScene(const OpenScene&) = delete;
    OpenScene& operator=(const OpenScene&) = delete;
    ~OpenScene()
    {
        if (theirs >= 0) {
            ::close(theirs);
        }
    }
    std::string File()
    {
        const auto file = dir.Path() / "regular";
        std::ofstream(file) << "not a tty";
        return file.string();
    }
    std::string Link(const std::filesystem::path& target)
    {
        std::filesystem::create_symlink(target, dir.Path() / "link");
        return (dir.Path() / "link").string();
    }
    std::string TheirsWith(int request)
    {
        theirs = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(theirs, 0);
        EXPECT_EQ(request == TIOCEXCL ? ::ioctl(theirs, TIOCEXCL) : ::flock(theirs, LOCK_EX), 0);
        return pty.SlavePath();
    }
};

using platform::PortFault;

struct OpenCase {
    const char* name;
    std::function<std::string(OpenScene&)> arrange;  // gives the path to open
    const char* cause;                               // in the trace
    PortFault fault;                                 // as the caller is told
    bool rootGetsThrough = false;
};

void PrintTo(const OpenCase& row, std::ostream* out)
{
    *out << row.name;
}

constexpr const char* kMissing = "no such device";
constexpr const char* kNotSerial = "not a serial port";
constexpr const char* kHeld = "held by another program";

const OpenCase kOpenCases[] = {
    {"EmptyName", [](OpenScene&) { return std::string(); }, kMissing, PortFault::NoSuchDevice},
    {"Missing", [](OpenScene& s) { return (s.dir.Path() / "missing").string(); }, kMissing,
     PortFault::NoSuchDevice},
    {"DanglingLink", [](OpenScene& s) { return s.Link(s.dir.Path() / "unplugged"); }, kMissing,
     PortFault::NoSuchDevice},
    {"RegularFile", [](OpenScene& s) { return s.File(); }, kNotSerial, PortFault::NotSerialPort},
    {"LinkToRegularFile", [](OpenScene& s) { return s.Link(s.File()); }, kNotSerial,
     PortFault::NotSerialPort},
    {"Directory", [](OpenScene& s) { return s.dir.Path().string(); }, kNotSerial,
     PortFault::NotSerialPort},
    {"CharacterDeviceNoTerminal", [](OpenScene&) { return std::string("/dev/null"); }, kNotSerial,
     PortFault::NotSerialPort},
    {"HeldByOurOwnOpen",
     [](OpenScene& s) {
         s.ours = TtySerialDevice::Open(s.pty.SlavePath(), {}, testing::OwnLockFolder());
         EXPECT_NE(s.ours, nullptr);
         return s.pty.SlavePath();
     },
     kHeld, PortFault::HeldByAnother},
    {"LockedByAnotherProgram", [](OpenScene& s) { return s.TheirsWith(LOCK_EX); }, kHeld,
     PortFault::HeldByAnother},
    {"ExclusiveToAnotherProgram", [](OpenScene& s) { return s.TheirsWith(TIOCEXCL); }, kHeld,
     PortFault::HeldByAnother, true},
    // A terminal program that opened it plainly: no flock, no TIOCEXCL, no lock file.
    {"OpenedPlainlyByAnotherProcess",
     [](OpenScene& s) {
         s.holder = testing::HoldDeviceOpen(s.pty.SlavePath(), "terminal");
         EXPECT_NE(s.holder, nullptr);
         return s.pty.SlavePath();
     },
     kHeld, PortFault::HeldByAnother},
    {"NoPermission",
     [](OpenScene& s) {
         EXPECT_EQ(::chmod(s.pty.SlavePath().c_str(), 0), 0);
         return s.pty.SlavePath();
     },
     "dialout", PortFault::NoPermission, true},
};

class SerialTtyOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialTtyOpen, RefusesAndTheTraceSaysWhy)
{
    if (GetParam().rootGetsThrough && ::geteuid() == 0) {
        GTEST_SKIP() << "root is let through here";
    }
    OpenScene scene;
    const std::string path = GetParam().arrange(scene);
    PortTrace trace;
    platform::PortError why;
    EXPECT_EQ(TtySerialDevice::Open(path, {}, testing::OwnLockFolder(), &why), nullptr);
    const std::string said = trace.Text();
    EXPECT_NE(said.find(GetParam().cause), std::string::npos) << said;
    EXPECT_NE(said.find(path + " "), std::string::npos) << said;
    EXPECT_EQ(why.fault, GetParam().fault) << why.TraceText();
}

// A user outside the device's group is told so, with what to do, also on a machine where the
// tests run as root (whom file modes do not stop): the open is made by a child that has given up
// root for the unprivileged user nobody. It reports the fault's number and the words it got.
TEST(SerialTtyNoPermission, IsToldWithTheGroupToJoin)
{
    PtyPair pty;
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0600), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(2);
            }
        } else if (::chmod(pty.SlavePath().c_str(), 0) != 0) {
            ::_exit(3);  // not root: taking the owner's own permission away does the same
        }
        platform::PortError why;
        const bool opened =
            TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder(), &why) != nullptr;
        const std::string report =
            std::to_string(static_cast<int>(why.fault)) + "\n" + why.Text() + "\n" + why.Hint();
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(opened ? 1 : 0);
    }
    ::close(pipeFds[1]);
    std::string report;
    std::array<char, 512> chunk{};
    for (ssize_t got = 0; (got = ::read(pipeFds[0], chunk.data(), chunk.size())) > 0;) {
        report.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: opened; 2: could not become nobody\n" << report;
    EXPECT_EQ(report.substr(0, report.find('\n')),
              std::to_string(static_cast<int>(PortFault::NoPermission)))
        << report;
    EXPECT_NE(report.find("sem permissão de acesso (" + pty.SlavePath() + ")"), std::string::npos)
        << report;
    EXPECT_NE(report.find("grupo dialout"), std::string::npos) << report;
    EXPECT_NE(report.find("novo login"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(EveryCause, SerialTtyOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SerialTtyOpenAgain, ClosingFreesThePort)
{
    PtyPair pty;
    auto first = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder()), nullptr)
        << "a held port must not open";
    first.reset();
    EXPECT_NE(TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder()), nullptr)
        << "closing must free the port";
}

// A terminal program puts back the settings it found when it closes a terminal; so does the port:
// a ports entry naming the user's own pseudo-terminal must not leave it raw at 9600 bit/s.
TEST(SerialTtyClose, LeavesTheTerminalAsItFoundIt)
{
    PtyPair pty(PtyPair::Line::Fresh);
    LeaveCooked(pty, B4800);
    termios found = pty.SlaveSettings();
    found.c_cc[VMIN] = 4;
    found.c_cc[VTIME] = 7;
    pty.SetSlaveSettings(found);
    found = pty.SlaveSettings();

    auto device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Configure(115200));
    const Bytes frame = Pattern(64);
    EXPECT_TRUE(device->Write(frame.data(), frame.size()));
    ExpectRaw8N1At(pty.SlaveSettings(), B115200);
    device.reset();

    ExpectSameSettings(pty.SlaveSettings(), found);
    EXPECT_EQ(pty.Receive(frame.size(), 2000), frame) << "what was written still went out";
}

// A close that is half of a reopen leaves the line raw and hands what was found on, to be put
// back by the close of the next open of that same device; another device does not take it.
TEST(SerialTtyClose, AHandedOverLineIsPutBackOnlyOnTheDeviceItWasFoundOn)
{
    PtyPair pty(PtyPair::Line::Fresh);
    PtyPair other(PtyPair::Line::Fresh);
    LeaveCooked(pty, B4800);
    const termios found = pty.SlaveSettings();
    const auto handOver = [](PtyPair& at) {
        auto device = TtySerialDevice::Open(at.SlavePath(), {}, testing::OwnLockFolder());
        EXPECT_NE(device, nullptr);
        EXPECT_TRUE(device && device->Configure(9600));
        return device ? device->HandOverLineToRestore() : nullptr;
    };
    auto ours = handOver(pty);
    auto theirs = handOver(other);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    ExpectRaw8N1At(pty.SlaveSettings(), B9600);

    auto device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);
    device->TakeOverLineToRestore(std::move(theirs));
    device.reset();
    ExpectRaw8N1At(pty.SlaveSettings(), B9600);

    device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);
    device->TakeOverLineToRestore(std::move(ours));
    ASSERT_TRUE(device->Configure(57600));
    device.reset();
    ExpectSameSettings(pty.SlaveSettings(), found);
}

// The terminal a program runs in is never its printer's port, under its own name or as /dev/tty:
// settings made for a printer would leave the user's terminal raw at 9600 bit/s.
TEST(SerialTtyOwnTerminal, IsRefusedUnderEitherName)
{
    PtyPair pty(PtyPair::Line::Fresh);
    const std::string path = pty.SlavePath();
    const termios before = pty.SlaveSettings();
    struct stat node {};
    ASSERT_EQ(::stat(path.c_str(), &node), 0);
    // This test process holds the pseudo-terminal too; what /proc shows of it must not be what
    // refuses the port.
    TempDir dir;
    const platform::HolderSources unseen{dir.Path() / "lock", dir.Path() / "proc"};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session of its own, whose controlling terminal is the pseudo-terminal.
        const int terminal = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (::setsid() < 0 || terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) {
            ::_exit(100);
        }
        const int wrong = (platform::IsControllingTerminal(node.st_rdev) ? 0 : 1) +
                          (TtySerialDevice::Open(path, {}, unseen) != nullptr ? 2 : 0) +
                          (TtySerialDevice::Open("/dev/tty", {}, unseen) != nullptr ? 4 : 0);
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not recognised, 2: opened by its path, 4: as /dev/tty";

    EXPECT_FALSE(platform::IsControllingTerminal(node.st_rdev)) << "it is not ours";
    const termios after = pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

class SerialTtySpeed : public ::testing::TestWithParam<std::pair<std::uint32_t, speed_t>> {};

TEST_P(SerialTtySpeed, ConfiguresRaw8N1WithoutFlowControl)
{
    PtyPair pty;
    LeaveCooked(pty, B600);
    auto device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);

    ASSERT_TRUE(device->Configure(GetParam().first));
    ExpectRaw8N1At(pty.SlaveSettings(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(EveryOfferedSpeed, SerialTtySpeed,
                         ::testing::Values(std::pair{1200u, B1200}, std::pair{2400u, B2400},
                                           std::pair{4800u, B4800}, std::pair{9600u, B9600},
                                           std::pair{19200u, B19200}, std::pair{38400u, B38400},
                                           std::pair{57600u, B57600}, std::pair{115200u, B115200},
                                           std::pair{230400u, B230400}),
                         [](const auto& row) { return "B" + std::to_string(row.param.first); });

TEST(SerialTtyConfigure, RefusedSpeedKeepsTheLineAsItWas)
{
    PtyPair pty;
    auto device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Configure(9600));
    const termios before = pty.SlaveSettings();
    for (const std::uint32_t refused : {0u, 1234u, 460800u}) {
        EXPECT_FALSE(device->Configure(refused)) << refused;
        const termios after = pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&after), B9600) << refused;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << refused;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << refused;
    }
}

// How a driver turns down a speed: it is not one we offer, the driver says no, the driver says
// yes but keeps its old speed, or the driver takes it but reads back another one.
struct RefusingDriver {
    const char* name;
    std::uint32_t asked;
    std::function<platform::TermiosCalls()> calls;
};

void PrintTo(const RefusingDriver& driver, std::ostream* out)
{
    *out << driver.name;
}

platform::TermiosCalls RealDriver()
{
    return {};
}

platform::TermiosCalls DriverThatSaysNo()
{
    platform::TermiosCalls calls;
    calls.set = [](int fd, int when, const termios* settings) {
        termios now{};
        if (::tcgetattr(fd, &now) == 0 && cfgetospeed(&now) != cfgetospeed(settings)) {
            errno = EINVAL;
            return -1;
        }
        return ::tcsetattr(fd, when, settings);
    };
    return calls;
}

platform::TermiosCalls DriverThatKeepsItsSpeed()
{
    platform::TermiosCalls calls;
    calls.set = [](int fd, int when, const termios* settings) {
        termios now{};
        termios taken = *settings;
        if (::tcgetattr(fd, &now) == 0) {
            cfsetispeed(&taken, cfgetispeed(&now));
            cfsetospeed(&taken, cfgetospeed(&now));
        }
        return ::tcsetattr(fd, when, &taken);
    };
    return calls;
}

platform::TermiosCalls DriverThatReadsBackAnotherSpeed()
{
    platform::TermiosCalls calls;
    calls.get = [](int fd, termios* settings) {
        const int result = ::tcgetattr(fd, settings);
        if (result == 0 && cfgetospeed(settings) == B115200) {
            cfsetispeed(settings, B57600);
            cfsetospeed(settings, B57600);
        }
        return result;
    };
    return calls;
}

class SerialTtyRefusedSpeed : public ::testing::TestWithParam<RefusingDriver> {};

// A tty nobody has opened since boot is cooked: a refusal must not hand that back, or replies are
// rewritten and every byte is echoed to the printer.
TEST_P(SerialTtyRefusedSpeed, LeavesTheLineRawAtItsOldSpeed)
{
    PtyPair pty;
    LeaveCooked(pty, B4800);
    auto device =
        TtySerialDevice::Open(pty.SlavePath(), GetParam().calls(), testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);

    PortTrace trace;
    EXPECT_FALSE(device->Configure(GetParam().asked));
    ExpectRaw8N1At(pty.SlaveSettings(), B4800);
    EXPECT_NE(trace.Text().find(pty.SlavePath() + ": " + std::to_string(GetParam().asked) +
                                " bit/s refused"),
              std::string::npos)
        << trace.Text();

    const Bytes reply{0x5A, 0x31, 0x30, 0x30, 0x37, 0x38, 0x11, 0x0D, 0x78};
    pty.Send(reply);
    std::array<std::uint8_t, 64> buffer{};
    std::size_t got = 0;
    Bytes received;
    while (received.size() < reply.size() &&
           device->Read(buffer.data(), buffer.size(), 2000, got) == ReadStatus::Data) {
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    EXPECT_EQ(received, reply) << "the reply must arrive as sent";
    EXPECT_EQ(pty.Receive(1, 100), Bytes{}) << "nothing may be echoed to the printer";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOfRefusing, SerialTtyRefusedSpeed,
    ::testing::Values(RefusingDriver{"NotOffered", 460800, RealDriver},
                      RefusingDriver{"DriverSaysNo", 115200, DriverThatSaysNo},
                      RefusingDriver{"DriverKeepsItsSpeed", 115200, DriverThatKeepsItsSpeed},
                      RefusingDriver{"ReadBackDiffers", 115200, DriverThatReadsBackAnotherSpeed}),
    [](const auto& row) { return std::string(row.param.name); });

// A pseudo-terminal has no modem lines: the device must say so instead of inventing them.
TEST(SerialTtyLines, LinesThatCannotBeReadOrDrivenAreReportedAsSuch)
{
    PtyPair pty;
    auto device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ModemStatus(), std::nullopt);
    EXPECT_FALSE(device->SetRts(true));
    EXPECT_FALSE(device->SetRts(false));
    EXPECT_TRUE(device->Purge());
}

class SerialTtyIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Configure(115200));
    }

    ReadStatus ReadOnce(int timeoutMs, Bytes* data = nullptr)
    {
        std::array<std::uint8_t, 64> buffer{};
        std::size_t got = 0;
        const ReadStatus status = device->Read(buffer.data(), buffer.size(), timeoutMs, got);
        if (data != nullptr) {
            data->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        return status;
    }

    PtyPair pty;
    std::unique_ptr<TtySerialDevice> device;
};

TEST_F(SerialTtyIo, WriteReturnsOnceEveryByteWasTakenEvenPastTheDriverQueue)
{
    // Far more than a pseudo-terminal buffers, so the write has to wait for room.
    const Bytes frame = Pattern(256 * 1024);
    Bytes received;
    std::thread printer([&] { received = pty.Receive(frame.size(), 30000); });
    EXPECT_TRUE(device->Write(frame.data(), frame.size()));
    printer.join();
    EXPECT_EQ(received, frame);
}

TEST_F(SerialTtyIo, ReadDeliversDataAndTimesOutWhenQuiet)
{
    Bytes data;
    EXPECT_EQ(ReadOnce(50), ReadStatus::Timeout);
    EXPECT_FALSE(device->InputWaiting());
    pty.Send({0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF});
    // Bytes in the driver's queue that nobody read yet, as a stopped program finds them.
    for (int look = 0; look < 500 && !device->InputWaiting(); ++look) {
        SleepMs(10);
    }
    EXPECT_TRUE(device->InputWaiting());
    ASSERT_EQ(ReadOnce(5000, &data), ReadStatus::Data);
    EXPECT_EQ(data, (Bytes{0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF})) << "bytes must pass unchanged";
    EXPECT_FALSE(device->InputWaiting());
}

TEST_F(SerialTtyIo, WakeEndsAReadAtOnceAndIsNotLostWhenEarly)
{
    device->Wake();
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(10000), ReadStatus::Woken); }), 5000);
    EXPECT_EQ(ReadOnce(20), ReadStatus::Timeout) << "one wake-up ends one read";

    std::thread waker([&] {
        SleepMs(100);
        device->Wake();
    });
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(10000), ReadStatus::Woken); }), 5000);
    waker.join();
}

TEST_F(SerialTtyIo, ReadTimeOutsMeanWaitWithoutLimitOnlyLookAndWaitUpTo)
{
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(0), ReadStatus::Timeout); }), 1000)
        << "0 only looks";

    pty.Send({0x5A});
    Bytes data;
    ReadStatus looked = ReadStatus::Timeout;
    for (int tries = 0; tries < 500 && looked == ReadStatus::Timeout; ++tries) {
        looked = ReadOnce(0, &data);
        SleepMs(10);
    }
    EXPECT_EQ(looked, ReadStatus::Data) << "0 still finds what has arrived";
    EXPECT_EQ(data, Bytes{0x5A});

    std::thread printer([&] {
        SleepMs(100);
        pty.Send({0x11});
        SleepMs(100);
        device->Wake();
    });
    EXPECT_EQ(ReadOnce(-1, &data), ReadStatus::Data) << "< 0 waits for data";
    EXPECT_EQ(data, Bytes{0x11});
    EXPECT_EQ(ReadOnce(-1), ReadStatus::Woken) << "< 0 ends at a wake-up";
    printer.join();
}

// A printer that stops taking bytes: the pseudo-terminal's queue is full before the write begins
// and its other side never reads.
class SerialTtyStuckWrite : public ::testing::Test {
protected:
    void Stick(std::uint32_t baud)
    {
        // Opened before the device makes the port exclusive; it fills the queue behind our back.
        filler = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        device = TtySerialDevice::Open(pty.SlavePath(), {}, testing::OwnLockFolder());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Configure(baud));
        // The kernel moves queued bytes on to the other side's buffer in the background, which
        // makes room again for a while: fill until no room has come back for a good moment.
        const Bytes block = Pattern(4096);
        pollfd room{filler, POLLOUT, 0};
        do {
            while (::write(filler, block.data(), block.size()) > 0) {
            }
            ASSERT_EQ(errno, EAGAIN);
        } while (::poll(&room, 1, 300) > 0);
    }

    void TearDown() override
    {
        if (filler >= 0) {
            ::close(filler);
        }
    }

    PtyPair pty;
    int filler = -1;
    std::unique_ptr<TtySerialDevice> device;
};

TEST_F(SerialTtyStuckWrite, GivesUpAfterTheWireTimeAndTheMargin)
{
    // 1200 bytes at 9600 bit/s need 1250 ms on the wire, and the margin comes on top.
    const Bytes frame = Pattern(1200);
    Stick(9600);
    const auto bound = (1250ms + platform::kWriteMargin).count();
    const long long taken =
        MillisTaken([&] { EXPECT_FALSE(device->Write(frame.data(), frame.size())); });
    EXPECT_GE(taken, bound - 5) << "gave up before its time";
    EXPECT_LT(taken, bound + 3000) << "ran past its bound";
}

TEST_F(SerialTtyStuckWrite, WakeCutsItShortAndStaysPendingForTheReader)
{
    const Bytes frame = Pattern(1200);  // 12 s at 1200 bit/s, margin included
    Stick(1200);
    std::thread closer([&] {
        SleepMs(200);
        device->Wake();
    });
    EXPECT_LT(MillisTaken([&] { EXPECT_FALSE(device->Write(frame.data(), frame.size())); }), 5000);
    closer.join();
    std::array<std::uint8_t, 8> buffer{};
    std::size_t got = 0;
    EXPECT_EQ(device->Read(buffer.data(), buffer.size(), 0, got), ReadStatus::Woken);
}

TEST_F(SerialTtyIo, VanishedDeviceFailsEveryReadWithoutWaiting)
{
    pty.CloseMaster();
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(10000), ReadStatus::Failed); }), 5000);
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(10000), ReadStatus::Failed); }), 5000);
}

// ---------------------------------------------------------------------------------------------
// The lock files of the UUCP convention, in a lock folder of the test's own.

namespace fs = std::filesystem;

// A PID as the convention writes it: ten digits right-aligned, a newline.
std::string LockText(long pid)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%10ld\n", pid);
    return text.data();
}

// What is at `path`, for comparing before and after without following a link.
std::string Snapshot(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) {
        return "absent";
    }
    if (fs::is_symlink(status)) {
        return "link to " + fs::read_symlink(path).string();
    }
    if (fs::is_directory(status)) {
        return "folder";
    }
    std::ifstream in(path, std::ios::binary);
    return "file " + std::string(std::istreambuf_iterator<char>(in), {});
}

struct LockScene {
    TempDir dir;
    PtyPair pty;
    platform::HolderSources sources{dir.Path() / "lock", "/proc"};
    std::unique_ptr<testing::ChildProcess> live;  // a process that lives, holding nothing
    long livePid = 0;

    LockScene() { fs::create_directories(sources.lockDir); }
    fs::path LockFile() const
    {
        return sources.lockDir / platform::LockFileName(fs::canonical(pty.SlavePath()).string());
    }
    long LivePid()
    {
        live = testing::HoldDeviceOpen("/dev/null", "minicom");
        EXPECT_NE(live, nullptr);
        livePid = live ? live->Pid() : 0;
        return livePid;
    }
    // A process that has ended and been reaped: its PID names nobody.
    static long DeadPid()
    {
        testing::ChildProcess gone({"/bin/true"});
        const long pid = gone.Pid();
        EXPECT_EQ(gone.WaitForExit(std::chrono::seconds(10)), 0);
        return pid;
    }
};

struct LockCase {
    const char* name;
    std::function<void(LockScene&)> arrange;
    enum class Then {
        Held,       // the port does not open; the file is left as it was
        Ours,       // the port opens with our lock file in place, removed at close
        LeftAlone,  // the port opens; whatever was there stays, and nothing of ours is written
    } then;
};

void PrintTo(const LockCase& row, std::ostream* out)
{
    *out << row.name;
}

void Put(LockScene& s, const std::string& text)
{
    WriteFile(s.LockFile(), text);
}

const LockCase kLockCases[] = {
    {"NoLockFile", [](LockScene&) {}, LockCase::Then::Ours},
    {"LivePid", [](LockScene& s) { Put(s, LockText(s.LivePid())); }, LockCase::Then::Held},
    {"LivePidZeroPaddedWithNameAndUser",
     [](LockScene& s) {
         std::array<char, 64> text{};
         std::snprintf(text.data(), text.size(), "%010ld minicom root\n", s.LivePid());
         Put(s, text.data());
     },
     LockCase::Then::Held},
    {"DeadPid", [](LockScene& s) { Put(s, LockText(LockScene::DeadPid())); }, LockCase::Then::Ours},
    {"Garbage", [](LockScene& s) { Put(s, "\x1b]0;PWN\a 12 not a pid\n"); },
     LockCase::Then::LeftAlone},
    {"Empty", [](LockScene& s) { Put(s, ""); }, LockCase::Then::LeftAlone},
    {"PidTooLong", [](LockScene& s) { Put(s, "000000000001\n"); }, LockCase::Then::LeftAlone},
    {"BinaryPid",
     [](LockScene& s) {
         const auto pid = static_cast<std::uint32_t>(s.LivePid());
         Put(s, std::string(reinterpret_cast<const char*>(&pid), sizeof pid));
     },
     LockCase::Then::LeftAlone},
    {"HugeWithoutNewline", [](LockScene& s) { Put(s, std::string(8 << 20, '7')); },
     LockCase::Then::LeftAlone},
    {"LinkToALiveLock",
     [](LockScene& s) {
         WriteFile(s.dir.Path() / "elsewhere", LockText(s.LivePid()));
         fs::create_symlink(s.dir.Path() / "elsewhere", s.LockFile());
     },
     LockCase::Then::LeftAlone},
    {"Folder", [](LockScene& s) { fs::create_directories(s.LockFile()); },
     LockCase::Then::LeftAlone},
    {"NoLockFolder", [](LockScene& s) { fs::remove(s.sources.lockDir); },
     LockCase::Then::LeftAlone},
    {"LockFolderIsAFile",
     [](LockScene& s) {
         fs::remove(s.sources.lockDir);
         WriteFile(s.sources.lockDir, "");
     },
     LockCase::Then::LeftAlone},
};

class SerialTtyLockFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(SerialTtyLockFile, IsHonouredAndFollowed)
{
    LockScene scene;
    GetParam().arrange(scene);
    const std::string before = Snapshot(scene.LockFile());
    PortTrace trace;

    auto device = TtySerialDevice::Open(scene.pty.SlavePath(), {}, scene.sources);
    switch (GetParam().then) {
        case LockCase::Then::Held:
            EXPECT_EQ(device, nullptr);
            EXPECT_NE(trace.Text().find("held by another program: minicom (PID " +
                                        std::to_string(scene.livePid) + "), by its lock file"),
                      std::string::npos)
                << trace.Text();
            EXPECT_EQ(Snapshot(scene.LockFile()), before);
            break;
        case LockCase::Then::Ours:
            ASSERT_NE(device, nullptr) << trace.Text();
            EXPECT_EQ(Snapshot(scene.LockFile()), "file " + LockText(::getpid()));
            EXPECT_EQ(TtySerialDevice::Open(scene.pty.SlavePath(), {}, scene.sources), nullptr);
            device.reset();
            EXPECT_EQ(Snapshot(scene.LockFile()), "absent");
            break;
        case LockCase::Then::LeftAlone:
            EXPECT_NE(device, nullptr) << trace.Text();
            EXPECT_EQ(Snapshot(scene.LockFile()), before);
            device.reset();
            EXPECT_EQ(Snapshot(scene.LockFile()), before);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryContent, SerialTtyLockFile, ::testing::ValuesIn(kLockCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The name terminal programs use: the node's path under /dev with '/' as '_'.
TEST(SerialTtyLockFileName, FollowsTheConvention)
{
    EXPECT_EQ(platform::LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(platform::LockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(platform::LockFileName("/elsewhere/ttyS4"), "LCK..ttyS4");
}

// A folder given for /proc may hold names of digits that no process has: none of them, not even
// one that overflows a number or is 0, is taken for a holder, and none stops the search.
TEST(SerialTtyHolderInProc, OnlyAFolderNamedByAPidNamesOne)
{
    TempDir dir;
    const platform::HolderSources sources{dir.Path() / "lock", dir.Path() / "proc"};
    for (const char* name : {"99999999999999999999", "0", "4294967296"}) {
        fs::create_directories(sources.procDir / name / "fd");
        fs::create_symlink("/dev/null", sources.procDir / name / "fd" / "0");
    }
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);

    std::optional<platform::PortHolder> holder;
    EXPECT_NO_THROW(holder = platform::OpenedByAnother(sources, null.st_rdev));
    EXPECT_FALSE(holder.has_value()) << holder->pid;
}

}  // namespace
}  // namespace brenvo::test
