/*
 * Checks a serial device class against pseudo-terminal pairs, with the test playing the printer on
 * the master side while the device opens the slave path. The first tests cover which paths are
 * refused and what the trace says about it, then how the line settings change or survive a refused
 * speed. The later ones cover reads, writes and wake-ups, with helper threads where one side has
 * to act while the other is blocked. Settings are judged by reading the slave's termios through
 * the pair, not by asking the device. Opening comes first and Configure before any traffic,
 * because a cooked line would rewrite or echo the bytes being compared.
 */
#include "platform/TtySerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <QLoggingCategory>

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
    // Flags are added to what the slave already has, so the ones set here that ExpectRaw8N1At
    // wants cleared are really on beforehand, and a Configure that touched nothing could not pass.
    termios cooked = pty.SlaveSettings();
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&cooked, speed);
    cfsetospeed(&cooked, speed);
    pty.SetSlaveSettings(cooked);
}

// Uses EXPECT throughout, so one run reports all the wrong settings together instead of stopping
// at the first.
void ExpectRaw8N1At(const termios& line, speed_t speed)
{
    EXPECT_EQ(cfgetospeed(&line), speed);
    EXPECT_EQ(cfgetispeed(&line), speed);
    // Character size is a field of several bits, not a flag: CS7 and CS8 can share a bit, so the
    // whole field is masked out and compared.
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CREAD lets the receiver work at all, and CLOCAL keeps the line usable without a carrier
    // signal.
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Any of these would change or swallow binary data: ICRNL turns 0x0D into 0x0A, ISTRIP turns
    // 0xFF into 0x7F, and IXON takes 0x11 and 0x13 as flow control.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

// What a technician's machine may hold behind a port's name.
struct OpenScene {
    TempDir dir;
    PtyPair pty;
    // Declared after pty and so destroyed before it: our device lets go of the slave while the
    // pair still exists.
    std::unique_ptr<TtySerialDevice> ours;
    int theirs = -1;  // another program's descriptor on the pseudo-terminal

    OpenScene() = default;
    // A copy would close the same descriptor a second time.
    OpenScene(const OpenScene&) = delete;
    OpenScene& operator=(const OpenScene&) = delete;
    ~OpenScene()
    {
        // 0 is a valid descriptor, which is why "none" is -1 and the test is not for non-zero.
        if (theirs >= 0) {
            ::close(theirs);
        }
    }
    std::string File()
    {
        const auto file = dir.Path() / "regular";
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before anyone opens the path.
        std::ofstream(file) << "not a tty";
        return file.string();
    }
    std::string Link(const std::filesystem::path& target)
    {
        // The target need not exist, which is what the dangling case relies on. The link's name is
        // fixed, so a scene can hold one link; a second call would throw.
        std::filesystem::create_symlink(target, dir.Path() / "link");
        return (dir.Path() / "link").string();
    }
    std::string TheirsWith(int request)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The
        // descriptor stays open until the scene ends, because closing it would drop the lock.
        theirs = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(theirs, 0);
        // The request picks the kind of hold: TIOCEXCL goes to ioctl, anything else takes an
        // flock. A flock belongs to the open file description, so this second open conflicts with
        // the device's even within one process.
        EXPECT_EQ(request == TIOCEXCL ? ::ioctl(theirs, TIOCEXCL) : ::flock(theirs, LOCK_EX), 0);
        return pty.SlavePath();
    }
};

struct OpenCase {
    const char* name;
    std::function<std::string(OpenScene&)> arrange;  // gives the path to open
    // Looked for as a part of the trace, so a changed wording in the device has to be changed here
    // too.
    const char* cause;
    // Set where the kernel lets a privileged caller past: exclusive mode and file permissions. An
    // flock holds against root as well, so that row leaves it false.
    bool rootGetsThrough = false;
};

// GoogleTest finds this by argument lookup and prints the row's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const OpenCase& row, std::ostream* out)
{
    *out << row.name;
}

constexpr const char* kMissing = "no such device";
constexpr const char* kNotSerial = "not a serial port";
constexpr const char* kHeld = "held by another program";

const OpenCase kOpenCases[] = {
    {"EmptyName", [](OpenScene&) { return std::string(); }, kMissing},
    {"Missing", [](OpenScene& s) { return (s.dir.Path() / "missing").string(); }, kMissing},
    {"DanglingLink", [](OpenScene& s) { return s.Link(s.dir.Path() / "unplugged"); }, kMissing},
    {"RegularFile", [](OpenScene& s) { return s.File(); }, kNotSerial},
    {"LinkToRegularFile", [](OpenScene& s) { return s.Link(s.File()); }, kNotSerial},
    {"Directory", [](OpenScene& s) { return s.dir.Path().string(); }, kNotSerial},
    {"CharacterDeviceNoTerminal", [](OpenScene&) { return std::string("/dev/null"); }, kNotSerial},
    {"HeldByOurOwnOpen",
     [](OpenScene& s) {
         // Kept in the scene so that the port is still held when the test opens it the second
         // time.
         s.ours = TtySerialDevice::Open(s.pty.SlavePath());
         EXPECT_NE(s.ours, nullptr);
         return s.pty.SlavePath();
     },
     kHeld},
    {"LockedByAnotherProgram", [](OpenScene& s) { return s.TheirsWith(LOCK_EX); }, kHeld},
    {"ExclusiveToAnotherProgram", [](OpenScene& s) { return s.TheirsWith(TIOCEXCL); }, kHeld, true},
    {"NoPermission",
     [](OpenScene& s) {
         // Mode 0 shuts out the owner too, so the test's own user is refused although it owns the
         // slave.
         EXPECT_EQ(::chmod(s.pty.SlavePath().c_str(), 0), 0);
         return s.pty.SlavePath();
     },
     "dialout", true},
};

class SerialTtyOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialTtyOpen, RefusesAndTheTraceSaysWhy)
{
    if (GetParam().rootGetsThrough && ::geteuid() == 0) {
        GTEST_SKIP() << "root is let through here";
    }
    OpenScene scene;
    const std::string path = GetParam().arrange(scene);
    // Made after the row is arranged, so the successful open of the HeldByOurOwnOpen row happens
    // before this trace exists.
    PortTrace trace;
    EXPECT_EQ(TtySerialDevice::Open(path), nullptr);
    const std::string said = trace.Text();
    EXPECT_NE(said.find(GetParam().cause), std::string::npos) << said;
    // The space ends the path: a message about /dev/pts/12 does not pass for one about /dev/pts/1.
    EXPECT_NE(said.find(path + " "), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(EveryCause, SerialTtyOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SerialTtyOpenAgain, ClosingFreesThePort)
{
    PtyPair pty;
    auto first = TtySerialDevice::Open(pty.SlavePath());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TtySerialDevice::Open(pty.SlavePath()), nullptr) << "a held port must not open";
    // Destroying the device is the close; there is no separate call for it here.
    first.reset();
    EXPECT_NE(TtySerialDevice::Open(pty.SlavePath()), nullptr) << "closing must free the port";
}

// The number asked for, with the termios constant it must become. On Linux the two differ: B9600
// is a code, not 9600.
class SerialTtySpeed : public ::testing::TestWithParam<std::pair<std::uint32_t, speed_t>> {};

TEST_P(SerialTtySpeed, ConfiguresRaw8N1WithoutFlowControl)
{
    PtyPair pty;
    // 600 is not among the speeds under test, so a speed that was never set cannot match by
    // chance.
    LeaveCooked(pty, B600);
    auto device = TtySerialDevice::Open(pty.SlavePath());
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
    auto device = TtySerialDevice::Open(pty.SlavePath());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Configure(9600));
    const termios before = pty.SlaveSettings();
    // In termios, B0 means hang up rather than a speed, 1234 has no constant, and 460800 is a real
    // speed on Linux that the device does not offer.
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

// Replaces no call, so a refusal seen with it comes from the device's own choice of speeds.
platform::TermiosCalls RealDriver()
{
    return {};
}

// Refuses a change of speed, not a change of settings: on a line at 4800, asking for 115200 gives
// EINVAL, while raw mode at 4800 goes through. The device can therefore still make the line raw
// after the refusal.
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

// Reports success but puts the line's present speed into what it sets: asked for 115200 on a line
// at 4800, it applies the other flags and stays at 4800. The return value gives nothing away;
// reading the settings back does.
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

// The line really takes 115200, but is read back as 57600. Once the device has returned to 4800
// the answers are true again, since no speed but B115200 is altered.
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
    auto device = TtySerialDevice::Open(pty.SlavePath(), GetParam().calls());
    ASSERT_NE(device, nullptr);

    PortTrace trace;
    EXPECT_FALSE(device->Configure(GetParam().asked));
    // 4800 is the speed from before the refusal, so this checks two things at once: the old speed
    // is kept and the cooked flags are not.
    ExpectRaw8N1At(pty.SlaveSettings(), B4800);
    EXPECT_NE(trace.Text().find(pty.SlavePath() + ": " + std::to_string(GetParam().asked) +
                                " bit/s refused"),
              std::string::npos)
        << trace.Text();

    // Holds 0x11, which IXON would swallow, and 0x0D, which ICRNL would turn into 0x0A, so a line
    // left cooked shows up in the comparison.
    const Bytes reply{0x5A, 0x31, 0x30, 0x30, 0x37, 0x38, 0x11, 0x0D, 0x78};
    pty.Send(reply);
    std::array<std::uint8_t, 64> buffer{};
    std::size_t got = 0;
    Bytes received;
    // A reply may arrive in several pieces, so they are gathered until the length is right. Any
    // status but Data ends the loop, so a lost byte costs one 2 s timeout and not a hang.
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
    auto device = TtySerialDevice::Open(pty.SlavePath());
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
        device = TtySerialDevice::Open(pty.SlavePath());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Configure(115200));
    }

    // Hands back what one Read gave, at most 64 bytes, replacing the old contents of data; a
    // longer burst would take several calls.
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
    // Has to read while the write is under way, or the queue would stay full. At ten bits a byte,
    // 262144 bytes need about 22.8 s at 115200 bit/s, which the 30 s here leaves room for.
    std::thread printer([&] { received = pty.Receive(frame.size(), 30000); });
    EXPECT_TRUE(device->Write(frame.data(), frame.size()));
    // The thread fills received, so it must have ended before the comparison.
    printer.join();
    EXPECT_EQ(received, frame);
}

TEST_F(SerialTtyIo, ReadDeliversDataAndTimesOutWhenQuiet)
{
    Bytes data;
    EXPECT_EQ(ReadOnce(50), ReadStatus::Timeout);
    pty.Send({0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF});
    ASSERT_EQ(ReadOnce(5000, &data), ReadStatus::Data);
    EXPECT_EQ(data, (Bytes{0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF})) << "bytes must pass unchanged";
}

TEST_F(SerialTtyIo, WakeEndsAReadAtOnceAndIsNotLostWhenEarly)
{
    device->Wake();
    // The wake-up came before the read began. The 5 s bound is half the read's own timeout, which
    // tells a wake-up from a wait that ran out.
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
    // Bytes sent to one side take a moment to show on the other, so a single look could come too
    // early; 500 tries with 10 ms pauses allow about 5 s.
    for (int tries = 0; tries < 500 && looked == ReadStatus::Timeout; ++tries) {
        looked = ReadOnce(0, &data);
        SleepMs(10);
    }
    EXPECT_EQ(looked, ReadStatus::Data) << "0 still finds what has arrived";
    EXPECT_EQ(data, Bytes{0x5A});

    // Data comes after about 100 ms and the wake-up 100 ms later, one for each of the two
    // unlimited reads below. Without the wake-up the second would not return.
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
    // Leaves the port open, configured and full. The baud matters to the caller because the
    // write's time limit follows from it.
    void Stick(std::uint32_t baud)
    {
        // Opened before the device makes the port exclusive; it fills the queue behind our back.
        filler = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        device = TtySerialDevice::Open(pty.SlavePath());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Configure(baud));
        // The kernel moves queued bytes on to the other side's buffer in the background, which
        // makes room again for a while: fill until no room has come back for a good moment.
        const Bytes block = Pattern(4096);
        pollfd room{filler, POLLOUT, 0};
        do {
            // Non-blocking writes go on until the queue takes no more; the check below makes sure
            // that it stopped for being full and not for another error.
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
    // The 5 ms allow for rounding between the two clocks' readings, while the upper bound is loose
    // so that a busy machine does not fail the test.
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
    // Well under the 12 s the write would take to give up by itself, so an early end must come
    // from the wake-up.
    EXPECT_LT(MillisTaken([&] { EXPECT_FALSE(device->Write(frame.data(), frame.size())); }), 5000);
    closer.join();
    std::array<std::uint8_t, 8> buffer{};
    std::size_t got = 0;
    // A timeout of 0 does not wait, so the wake-up must still be pending here: the write that it
    // cut short must not have used it up.
    EXPECT_EQ(device->Read(buffer.data(), buffer.size(), 0, got), ReadStatus::Woken);
}

TEST_F(SerialTtyIo, VanishedDeviceFailsEveryReadWithoutWaiting)
{
    // Closing the master hangs up the slave, as when an adapter is unplugged. The read is made
    // twice because the failure has to last, not just be reported the first time.
    pty.CloseMaster();
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(10000), ReadStatus::Failed); }), 5000);
    EXPECT_LT(MillisTaken([&] { EXPECT_EQ(ReadOnce(10000), ReadStatus::Failed); }), 5000);
}

}  // namespace
}  // namespace brenvo::test
