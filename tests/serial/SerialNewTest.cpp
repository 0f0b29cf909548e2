#include "serial/Serial_new.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "OwnLockFolder.h"
#include "SerialTestSupport.h"
#include "platform/TtySerialDevice.h"

namespace brenvo::test {

using serial::kReplyBufferSize;
using serial::kReplyClearedBytes;
using serial::LineFunction;
using serial::Serial_new;
using serial::WaitKind;

namespace {

using ReplyBuffer = std::array<std::uint8_t, kReplyBufferSize>;

// One port probed on its own: it exists and nobody holds it; the probe leaves it closed.
bool Probe(Serial_new& link, const std::string& name)
{
    return link.ProbePorts({name}) == std::vector<std::string>{name};
}

constexpr std::uint8_t kUntouched = 0xAA;

ReplyBuffer FreshBuffer()
{
    ReplyBuffer buffer;
    buffer.fill(kUntouched);
    return buffer;
}

Bytes Head(const ReplyBuffer& buffer, std::size_t count)
{
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

// What a wait that found nothing leaves: six 0x39, zeros to byte 1000, the rest as it was.
void ExpectTimeoutMarks(const ReplyBuffer& buffer)
{
    const Bytes marks(6, 0x39);
    EXPECT_EQ(Head(buffer, 6), marks);
    for (std::size_t i = 6; i < kReplyClearedBytes; ++i) {
        ASSERT_EQ(buffer[i], 0) << "at " << i;
    }
    for (std::size_t i = kReplyClearedBytes; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], kUntouched) << "at " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// On a pseudo-terminal, in real time: the printer is the master side, COM1 is pinned to the
// slave. Pauses are generous against the 150 ms burst silence so a loaded machine keeps them.

// Long enough after a burst's last byte for its silence to end it and the reader to publish it.
constexpr int kBurstSettledMs = 600;
// A printer pause that must split a reply: well past the 150 ms silence.
constexpr int kSplittingPauseMs = 300;

class SerialLinkOnPty : public ::testing::Test {
protected:
    SerialLinkOnPty()
    {
        machine.PinDevice("com1", pty->SlavePath());
        map.Bind();
    }
    ~SerialLinkOnPty() override { link.ClosePort(); }

    void OpenCom1() { ASSERT_TRUE(link.OpenPort("COM1", 115200)); }

    ComMapMachine machine;
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    ports::ComMap map = machine.Map();
    platform::SystemClock clock;
    Serial_new link{map, clock};
    ReplyBuffer buffer = FreshBuffer();
};

struct BurstCase {
    const char* title;
    std::vector<std::size_t> chunks;
    int gapMs;
};

void PrintTo(const BurstCase& row, std::ostream* out)
{
    *out << row.title;
}

class SerialLinkOneBurst : public SerialLinkOnPty,
                           public ::testing::WithParamInterface<BurstCase> {};

TEST_P(SerialLinkOneBurst, ReplyWithoutLongPausesArrivesWhole)
{
    OpenCom1();
    Bytes reply;
    std::thread printer([&] {
        std::uint8_t seed = 1;
        for (const std::size_t size : GetParam().chunks) {
            const Bytes chunk = Pattern(size, seed++);
            reply.insert(reply.end(), chunk.begin(), chunk.end());
            pty->Send(chunk);
            SleepMs(GetParam().gapMs);
        }
    });
    const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
    printer.join();
    EXPECT_EQ(got, reply.size());
    EXPECT_EQ(Head(buffer, got), reply);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SerialLinkOneBurst,
                         ::testing::Values(BurstCase{"OneWrite", {30}, 0},
                                           BurstCase{"ThreeWritesWithShortGaps", {10, 10, 10}, 40}),
                         [](const auto& row) { return std::string(row.param.title); });

TEST_F(SerialLinkOnPty, PauseSplitsAReplyAndAWaiterTakesEachBurst)
{
    OpenCom1();
    const Bytes reply = Pattern(30);
    std::thread printer([&] {
        pty->Send(Bytes(reply.begin(), reply.begin() + 10));
        SleepMs(kSplittingPauseMs);
        pty->Send(Bytes(reply.begin() + 10, reply.end()));
    });
    const std::uint16_t first = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, first), Bytes(reply.begin(), reply.begin() + 10));
    const std::uint16_t second = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, second), Bytes(reply.begin() + 10, reply.end()));
    printer.join();
}

TEST_F(SerialLinkOnPty, LateWaitTakesOnlyTheLatestBurstAtOnce)
{
    OpenCom1();
    const Bytes reply = Pattern(30);
    pty->Send(Bytes(reply.begin(), reply.begin() + 10));
    SleepMs(kSplittingPauseMs);
    pty->Send(Bytes(reply.begin() + 10, reply.end()));
    SleepMs(kBurstSettledMs);

    std::uint16_t got = 0;
    EXPECT_LT(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Long); }), 1000);
    EXPECT_EQ(Head(buffer, got), Bytes(reply.begin() + 10, reply.end()));
    EXPECT_EQ(link.WaitReply(buffer.data(), WaitKind::Short), 0) << "a burst is taken once";
}

TEST_F(SerialLinkOnPty, PurgeKeepsABurstAlreadyPublished)
{
    OpenCom1();
    const Bytes reply = Pattern(30);
    pty->Send(reply);
    SleepMs(kBurstSettledMs);
    EXPECT_TRUE(link.PurgePort());
    const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Short);
    EXPECT_EQ(Head(buffer, got), reply);
}

TEST_F(SerialLinkOnPty, ShortWaitWithoutReplyTimesOutMarked)
{
    OpenCom1();
    std::uint16_t got = 1;
    EXPECT_GE(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Short); }), 100);
    EXPECT_EQ(got, 0);
    ExpectTimeoutMarks(buffer);
}

TEST_F(SerialLinkOnPty, WritePortHandsTheFrameOverUnchanged)
{
    OpenCom1();
    const Bytes frame = {0x1B, 0xC3, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFF};
    EXPECT_EQ(link.WritePort(frame.data(), frame.size()), 1);
    EXPECT_EQ(pty->Receive(frame.size(), 5000), frame);
}

// A printer that stops taking bytes holds a write only for the bytes' time on the wire plus the
// margin; the write then counts as done, so the caller's wait sees a missing reply, and the port
// change or close that waited for the writing thread follows at once.
TEST_F(SerialLinkOnPty, StuckWriteEndsWithinItsBoundAndThePortStillCloses)
{
    // Opened before the link makes the port exclusive; it fills the queue behind the link's back.
    const int filler = ::open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    ASSERT_TRUE(link.OpenPort("COM1", 1200));
    FillOutputQueue(filler);
    const Bytes frame = Pattern(24);  // 200 ms at 1200 bit/s
    const auto bound = platform::WriteTimeLimit(frame.size(), 1200).count();

    // The watcher's write; a port change waits for the watcher before it closes the port.
    const long long taken =
        MillisTaken([&] { EXPECT_EQ(link.WritePort(frame.data(), frame.size()), 1); });
    EXPECT_GE(taken, bound - 5) << "gave up before its time";
    EXPECT_LT(taken, bound + 3000) << "ran past its bound";
    EXPECT_LT(MillisTaken([&] { link.ClosePort(); }), 700);
    ::close(filler);
}

TEST_F(SerialLinkOnPty, ClosePortWithAReadPendingReturnsAtOnceAndFreesThePort)
{
    OpenCom1();
    SleepMs(200);  // the reader is inside its read, which would last up to 1.2 s
    EXPECT_LT(MillisTaken([&] { link.ClosePort(); }), 700);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_NE(platform::TtySerialDevice::Open(pty->SlavePath(), {}, testing::OwnLockFolder()),
              nullptr);
}

TEST_F(SerialLinkOnPty, HeldPortNeitherOpensNorProbesAndAProbeLeavesAFreePortClosed)
{
    Serial_new other(map, clock);
    OpenCom1();
    EXPECT_FALSE(Probe(other, "COM1"));
    EXPECT_FALSE(other.OpenPort("COM1", 9600));
    EXPECT_FALSE(other.IsOpen());

    link.ClosePort();
    EXPECT_TRUE(Probe(other, "COM1"));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_TRUE(link.OpenPort("COM1", 9600)) << "the probe must not keep the port";
}

TEST_F(SerialLinkOnPty, RefusedSpeedKeepsTheLineAndStillRunsTheReader)
{
    termios line = pty->SlaveSettings();
    cfsetispeed(&line, B4800);
    cfsetospeed(&line, B4800);
    pty->SetSlaveSettings(line);

    ASSERT_TRUE(link.OpenPort("COM1", 12345));
    const termios after = pty->SlaveSettings();
    EXPECT_EQ(cfgetospeed(&after), B4800);
    // Told to the caller with the speed in force.
    ASSERT_TRUE(link.LastError());
    EXPECT_EQ(link.LastError()->fault, platform::PortFault::SpeedRefused);
    EXPECT_EQ(link.LastError()->granted, std::optional<std::uint32_t>(4800));
    EXPECT_NE(link.LastError()->Text().find("pedida 12345 bit/s, em uso 4800 bit/s"),
              std::string::npos)
        << link.LastError()->Text();
    const Bytes reply = Pattern(30);
    pty->Send(reply);
    const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, got), reply);
}

TEST_F(SerialLinkOnPty, PseudoTerminalHasNoModemLinesToReadOrDrive)
{
    OpenCom1();
    EXPECT_EQ(link.GetModemStatus(), 0u);
    EXPECT_FALSE(link.SetLine(LineFunction::SetRts));
}

TEST_F(SerialLinkOnPty, VanishedDeviceTimesEveryWaitOutAtOnceUntilReopened)
{
    OpenCom1();
    pty->Send(Pattern(30));
    ASSERT_EQ(link.WaitReply(buffer.data(), WaitKind::Long), 30);
    EXPECT_FALSE(link.ReaderFault());

    // Unplugged while a wait is under way: the wait ends at once, not with the old burst.
    std::thread unplug([&] {
        SleepMs(200);
        pty->CloseMaster();
    });
    std::uint16_t got = 1;
    EXPECT_LT(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Long); }), 3000);
    unplug.join();
    EXPECT_EQ(got, 0);
    ExpectTimeoutMarks(buffer);

    buffer = FreshBuffer();
    EXPECT_LT(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Long); }), 1000);
    EXPECT_EQ(got, 0);
    ExpectTimeoutMarks(buffer);
    EXPECT_EQ(link.WritePort(buffer.data(), 4), 1) << "the port stays open until closed";
    // The callers learn why nothing comes any more.
    ASSERT_TRUE(link.ReaderFault());
    EXPECT_EQ(link.ReaderFault()->fault, platform::PortFault::ConnectionLost);
    EXPECT_NE(link.ReaderFault()->detail.find(pty->SlavePath()), std::string::npos);

    // Plugged in again: a new port behind the same name works normally. (A pseudo-terminal comes
    // back under another node, so the name is bound afresh, as at a program's start.)
    link.ClosePort();
    pty = std::make_unique<PtyPair>();
    machine.PinDevice("com1", pty->SlavePath());
    map.Bind();
    OpenCom1();
    EXPECT_GE(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Short); }), 100);
    const Bytes reply = Pattern(20, 9);
    pty->Send(reply);
    got = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, got), reply);
    EXPECT_FALSE(link.ReaderFault());
}

// Threads of this process, as the kernel lists them.
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// CPU time of the whole process, all threads.
double ProcessCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The printer's end goes away while a burst is coming in: the reader ends, the half burst is
// dropped, every wait then ends at once, and nothing is left turning over a dead descriptor.
TEST_F(SerialLinkOnPty, OtherEndClosedMidBurstEndsTheReaderWithoutSpinning)
{
    // Compared with the count while the reader runs: a sanitizer's runtime may start a thread of
    // its own along with the first one the test makes.
    const std::size_t threadsBefore = ThreadCount();
    OpenCom1();
    const std::size_t withReader = ThreadCount();
    ASSERT_GT(withReader, threadsBefore) << "the reader runs";
    pty->Send(Pattern(40));
    SleepMs(50);  // inside the burst: well short of its 150 ms silence
    pty->CloseMaster();

    const auto ended = [&] { return ThreadCount() == withReader - 1; };
    for (int i = 0; i < 100 && !ended(); ++i) {
        SleepMs(20);
    }
    EXPECT_TRUE(ended()) << "the reader is still there 2 s after the close";

    // Over a second with the port still open on a dead line, the process stays all but idle.
    constexpr int kIdleMs = 1000;
    const double cpuBefore = ProcessCpuMs();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::uint16_t got = 1;
    int waits = 0;
    while (std::chrono::steady_clock::now() - wallBefore < std::chrono::milliseconds(kIdleMs)) {
        EXPECT_LT(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Long); }), 1000);
        EXPECT_EQ(got, 0);
        ++waits;
        SleepMs(100);
    }
    const double wallMs = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - wallBefore)
                                                  .count());
    const double share = (ProcessCpuMs() - cpuBefore) / wallMs;
    RecordProperty("cpu_share_percent", static_cast<int>(share * 100.0 + 0.5));
    std::printf("CPU over %.0f ms after the close: %.2f %% of one core (%d waits)\n", wallMs,
                share * 100.0, waits);
    EXPECT_LT(share, 0.30) << "something spins on the dead line";
    ExpectTimeoutMarks(buffer);

    EXPECT_LT(MillisTaken([&] { EXPECT_TRUE(link.ClosePort()); }), 700);
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(SerialLinkOnPty, NormalCloseAndReopenLeavesWaitsWorking)
{
    OpenCom1();
    pty->Send(Pattern(30));
    SleepMs(kBurstSettledMs);
    link.ClosePort();
    OpenCom1();

    std::uint16_t got = 1;
    EXPECT_GE(MillisTaken([&] { got = link.WaitReply(buffer.data(), WaitKind::Short); }), 100)
        << "a fresh reader has nothing to hand over";
    EXPECT_EQ(got, 0);
    const Bytes reply = Pattern(25, 3);
    pty->Send(reply);
    got = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, got), reply);
}

// Opens through another opener, and lets a test act on the line just before each open and just
// after one that succeeded: for a reopen, between its close and the new open's settings.
class WatchedOpener final : public platform::DeviceOpener {
public:
    explicit WatchedOpener(platform::DeviceOpener& inner) : inner_(inner) {}
    std::function<void()> beforeOpen;
    std::function<void()> afterOpen;

    using platform::DeviceOpener::Open;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& port,
                                                 platform::PortError& why) override
    {
        if (beforeOpen) {
            beforeOpen();
        }
        auto device = inner_.Open(port, why);
        if (device && afterOpen) {
            afterOpen();
        }
        return device;
    }

private:
    platform::DeviceOpener& inner_;
};

// Long enough for an echo, which the terminal makes once it has taken the bytes in, to have come
// back on a loaded machine.
constexpr int kEchoWouldHaveComeMs = 500;

// The reopens of an update (at the transfer speed, and back at the user's for the check after it)
// on a port that was found cooked and echoing, as a tty that nobody opened since boot is. From
// each reopen's close to its new speed the line stays raw, so the loader's answers that arrive
// then are neither echoed back to it nor rewritten; only the port's last close puts back what its
// first open found.
TEST(SerialLinkReopenOnPty, KeepsTheLineRawUntilTheLastCloseOfThePort)
{
    ComMapMachine machine;
    PtyPair pty(PtyPair::Line::Fresh);
    const termios found = pty.SlaveSettings();
    ASSERT_NE(found.c_lflag & ECHO, 0U) << "a fresh pseudo-terminal echoes";
    machine.PinDevice("com1", pty.SlavePath());
    ports::ComMap map = machine.Map();
    WatchedOpener opener(map);
    platform::SystemClock clock;
    Serial_new link(opener, clock);
    ASSERT_TRUE(link.OpenPort("COM1", 9600));

    // An acknowledgement, a refusal, and bytes a cooked line swallows or rewrites: 0x15 erases
    // the line, CR becomes LF, 0x11 restarts output.
    const Bytes fromLoader = {0x06, 0x00, 0x15, 0x02, 0x0D, 0x11};
    const Bytes header = {0x02, 0x00, 0xAB, 0x12, 0x34};
    for (const std::uint32_t speed : {57600U, 9600U}) {
        SCOPED_TRACE(speed);
        termios between{};
        Bytes echoed;
        opener.beforeOpen = [&] { between = pty.SlaveSettings(); };
        // The terminal echoes as it takes bytes in, a moment after they came: the loader is
        // given that moment before the new open sets its speed.
        opener.afterOpen = [&] {
            pty.Send(fromLoader);
            echoed = pty.Receive(4 * fromLoader.size(), kEchoWouldHaveComeMs);
        };
        ASSERT_TRUE(link.ReopenPort("COM1", speed));
        opener.beforeOpen = nullptr;
        opener.afterOpen = nullptr;
        EXPECT_EQ(between.c_lflag & (ECHO | ICANON), 0U) << "the reopen's close left it cooked";
        EXPECT_EQ(echoed, Bytes{}) << "the loader's answers came back to it";

        ReplyBuffer buffer = FreshBuffer();
        const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
        EXPECT_EQ(Head(buffer, got), fromLoader);
        // Whatever the loader gets from the reopen until the header is the header alone.
        EXPECT_EQ(link.WritePort(header.data(), header.size()), 1);
        EXPECT_EQ(pty.Receive(header.size() + 32, kEchoWouldHaveComeMs), header);
    }

    link.ClosePort();
    ExpectSameSettings(pty.SlaveSettings(), found);
}

// Opens COM1 as the pseudo-terminal's slave through a driver of the test's own.
class DriverOpener final : public platform::DeviceOpener {
public:
    DriverOpener(std::string path, platform::TermiosCalls calls)
        : path_(std::move(path)), calls_(std::move(calls))
    {
    }
    using platform::DeviceOpener::Open;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& port,
                                                 platform::PortError& why) override
    {
        if (port != "COM1") {
            why = {platform::PortFault::NoSuchDevice, port, {}};
            return nullptr;
        }
        return platform::TtySerialDevice::Open(path_, calls_, testing::OwnLockFolder(), &why);
    }

private:
    std::string path_;
    platform::TermiosCalls calls_;
};

// A driver without one speed, which it refuses outright; every other it takes.
platform::TermiosCalls DriverWithout(speed_t missing)
{
    platform::TermiosCalls calls;
    calls.set = [missing](int fd, int when, const termios* settings) {
        if (cfgetospeed(settings) == missing || cfgetispeed(settings) == missing) {
            errno = EINVAL;
            return -1;
        }
        return ::tcsetattr(fd, when, settings);
    };
    return calls;
}

struct TtyTransferSpeedCase {
    const char* name;
    std::optional<speed_t> missing;  // the speed the driver does not offer
    bool taken;
};

void PrintTo(const TtyTransferSpeedCase& row, std::ostream* out)
{
    *out << row.name;
}

class SerialLinkTransferSpeedOnTty : public ::testing::TestWithParam<TtyTransferSpeedCase> {};

// Before a printer's loader entry, a local port is asked whether it takes the transfer speed,
// and left at the speed the printer's firmware listens at, raw, with its reader still reading,
// whatever the driver answered. After the entry, a reopen at a speed the driver refuses leaves
// the port closed and sends nothing: the loader would take anything at the old speed as noise.
TEST_P(SerialLinkTransferSpeedOnTty, IsKnownBeforeTheLoaderEntryAndNeverSentAtAnother)
{
    const TtyTransferSpeedCase& row = GetParam();
    PtyPair pty;
    platform::TermiosCalls calls;
    if (row.missing) {
        calls = DriverWithout(*row.missing);
    }
    DriverOpener opener(pty.SlavePath(), calls);
    platform::SystemClock clock;
    Serial_new link(opener, clock);
    ASSERT_TRUE(link.OpenPort("COM1", 9600));
    ASSERT_FALSE(link.LastError());

    EXPECT_EQ(link.TakesSpeed(57600), row.taken);
    const termios after = pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), 0U);
    if (!row.taken) {
        ASSERT_TRUE(link.LastError());
        EXPECT_EQ(link.LastError()->fault, platform::PortFault::SpeedRefused);
        EXPECT_EQ(link.LastError()->granted, std::optional<std::uint32_t>(9600));
    }
    const Bytes reply = Pattern(30);
    pty.Send(reply);
    ReplyBuffer buffer = FreshBuffer();
    const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, got), reply) << "the reader must read on at the old speed";

    EXPECT_EQ(link.ReopenPort("COM1", 57600), row.taken);
    EXPECT_EQ(link.IsOpen(), row.taken);
    const Bytes header = {0x02, 0x00, 0xAB, 0x12, 0x34};
    EXPECT_EQ(link.WritePort(header.data(), header.size()), row.taken ? 1 : 0);
    EXPECT_EQ(pty.Receive(header.size(), kEchoWouldHaveComeMs), row.taken ? header : Bytes{});
    if (row.taken) {
        const termios reopened = pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&reopened), B57600);
    } else {
        ASSERT_TRUE(link.LastError());
        EXPECT_EQ(link.LastError()->fault, platform::PortFault::SpeedRefused);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SerialLinkTransferSpeedOnTty,
                         ::testing::Values(TtyTransferSpeedCase{"TakesIt", std::nullopt, true},
                                           TtyTransferSpeedCase{"RefusesIt", B57600, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// On a scripted device: framing, hand-over and time-outs step by step, without real time.

class SerialLinkScripted : public ::testing::Test {
protected:
    ~SerialLinkScripted() override { link.ClosePort(); }

    void OpenCom1() { ASSERT_TRUE(link.OpenPort("COM1", 57600)); }
    ScriptedDevice& Device() { return *opener.device; }

    ScriptedOpener opener;
    platform::VirtualClock clock{1000};
    Serial_new link{opener, clock};
    ReplyBuffer buffer = FreshBuffer();
};

TEST_F(SerialLinkScripted, ClosedPortAnswersNothingAndLeavesTheBufferAlone)
{
    const auto expectClosed = [&](const char* when) {
        SCOPED_TRACE(when);
        const platform::Millis before = clock.TickCount();
        EXPECT_EQ(link.WaitReply(buffer.data(), WaitKind::Long), 0);
        EXPECT_EQ(clock.TickCount(), before) << "no waiting on a closed port";
        EXPECT_EQ(buffer, FreshBuffer());
        EXPECT_EQ(link.WritePort(buffer.data(), 10), 0);
        EXPECT_EQ(link.GetModemStatus(), 0u);
        EXPECT_FALSE(link.PurgePort());
        EXPECT_FALSE(link.SetLine(LineFunction::SetRts));
        EXPECT_FALSE(link.IsOpen());
    };
    expectClosed("never opened");
    EXPECT_FALSE(link.OpenPort("COM2", 9600));
    EXPECT_FALSE(link.OpenPort("", 9600));
    expectClosed("after failed opens");
    OpenCom1();
    EXPECT_TRUE(link.ClosePort());
    expectClosed("after ClosePort");
    EXPECT_TRUE(Device().written.empty());
}

TEST_F(SerialLinkScripted, ProbeOpensAndClosesWithoutConfiguringOrReading)
{
    EXPECT_TRUE(Probe(link, "COM1"));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(opener.opens, 1);
    EXPECT_EQ(Device().configuredBaud, 0u);
    EXPECT_FALSE(Device().WaitForReads(1, 100)) << "a probe starts no reader";

    OpenCom1();
    EXPECT_EQ(Device().configuredBaud, 57600u);
    EXPECT_TRUE(Device().WaitForReads(1, 10000));
}

// What went wrong while the speed was set: a connection lost then fails the open, since nothing
// will come through it; a speed refused leaves the port open at its old speed. Either way the
// caller can ask why, and a later open that goes well forgets it.
TEST_F(SerialLinkScripted, AnOpenTellsALostConnectionAndARefusedSpeed)
{
    EXPECT_FALSE(link.OpenPort("COM2", 9600));
    ASSERT_TRUE(link.LastError());
    EXPECT_EQ(link.LastError()->fault, platform::PortFault::NoSuchDevice);

    Device().speedTaken = false;
    Device().fault = platform::PortError{platform::PortFault::ConnectionLost, "gone", {}};
    EXPECT_FALSE(link.OpenPort("COM1", 9600));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(Device().WaitForReads(1, 100)) << "no reader on a lost connection";
    ASSERT_TRUE(link.LastError());
    EXPECT_EQ(link.LastError()->fault, platform::PortFault::ConnectionLost);

    Device().fault = platform::SpeedRefusal(19200, 9600);
    EXPECT_TRUE(link.OpenPort("COM1", 19200));
    ASSERT_TRUE(link.LastError());
    EXPECT_EQ(link.LastError()->fault, platform::PortFault::SpeedRefused);
    EXPECT_EQ(link.LastError()->granted, std::optional<std::uint32_t>(9600));

    Device().speedTaken = true;
    Device().fault.reset();
    EXPECT_TRUE(link.ReopenPort("COM1", 9600));
    EXPECT_FALSE(link.LastError());

    // A reader that ends on a failed read says so, also for a device that cannot tell why.
    Device().Fail();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!link.ReaderFault() && std::chrono::steady_clock::now() < deadline) {
        SleepMs(5);
    }
    ASSERT_TRUE(link.ReaderFault());
    EXPECT_EQ(link.ReaderFault()->fault, platform::PortFault::ConnectionLost);
}

// The reopen after a printer's loader entry: at the new speed on the same device, and nowhere
// else. Another device behind the name is closed again before anything is set up, read or sent.
TEST_F(SerialLinkScripted, ReopenReachesOnlyTheDeviceThatWasOpen)
{
    EXPECT_FALSE(link.ReopenPort("COM1", 57600)) << "nothing was open to reach again";
    EXPECT_EQ(opener.opens, 0);

    ASSERT_TRUE(link.OpenPort("COM1", 9600));
    EXPECT_TRUE(link.ReopenPort("COM1", 57600));
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(Device().configuredBaud, 57600u);

    Device().identity = "another adapter";
    EXPECT_FALSE(link.ReopenPort("COM1", 115200));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(opener.opens, 3);
    EXPECT_EQ(Device().configuredBaud, 57600u) << "the other device was not set up";
    EXPECT_EQ(link.WritePort(buffer.data(), 4), 0);
    EXPECT_TRUE(Device().written.empty());
}

// A reopen whose speed the port refuses is a port that did not reopen, whatever kind it is: it
// is left closed, with the refusal as its cause, and tried no more, as waiting cures nothing.
TEST_F(SerialLinkScripted, ReopenAtASpeedThePortRefusesLeavesItClosed)
{
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network port" : "local port");
        Device().network = network;
        Device().speedTaken = true;
        Device().fault.reset();
        ASSERT_TRUE(link.OpenPort("COM1", 9600));
        const int opens = opener.opens;
        Device().speedTaken = false;
        Device().fault = platform::SpeedRefusal(57600, 9600);

        EXPECT_FALSE(link.ReopenPort("COM1", 57600, 15000));
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(opener.opens, opens + 1);
        ASSERT_TRUE(link.LastError());
        EXPECT_EQ(link.LastError()->fault, platform::PortFault::SpeedRefused);
        EXPECT_EQ(link.WritePort(buffer.data(), 4), 0);
        EXPECT_TRUE(Device().written.empty());
    }
}

// Whether the port takes a speed is asked of the device, and the line then goes back to the
// speed it ran at, whatever the answer: the one asked at the open, or the one the device kept
// when it refused that. The port stays open.
struct TakesSpeedCase {
    const char* name;
    bool openTaken;                        // the open's speed, 9600
    std::optional<std::uint32_t> fastest;  // the device's; none: every speed
    bool taken;                            // 57600
    std::vector<std::uint32_t> asked;      // of the device, the open's included
};

void PrintTo(const TakesSpeedCase& row, std::ostream* out)
{
    *out << row.name;
}

class SerialLinkTakesSpeed : public SerialLinkScripted,
                             public ::testing::WithParamInterface<TakesSpeedCase> {};

TEST_P(SerialLinkTakesSpeed, AsksTheDeviceAndGoesBackToTheLinesSpeed)
{
    const TakesSpeedCase& row = GetParam();
    Device().speedTaken = row.openTaken;
    Device().fault =
        row.openTaken ? std::nullopt : std::optional(platform::SpeedRefusal(9600, 4800));
    ASSERT_TRUE(link.OpenPort("COM1", 9600));
    Device().speedTaken = true;
    Device().fastest = row.fastest;
    Device().fault = row.taken ? std::nullopt : std::optional(platform::SpeedRefusal(57600, 4800));

    EXPECT_EQ(link.TakesSpeed(57600), row.taken);
    EXPECT_EQ(Device().speedsAsked, row.asked);
    EXPECT_TRUE(link.IsOpen());
    if (!row.taken) {
        ASSERT_TRUE(link.LastError());
        EXPECT_EQ(link.LastError()->fault, platform::PortFault::SpeedRefused);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SerialLinkTakesSpeed,
    ::testing::Values(
        TakesSpeedCase{"TakesIt", true, std::nullopt, true, {9600, 57600, 9600}},
        TakesSpeedCase{"RefusesIt", true, 19200, false, {9600, 57600, 9600}},
        TakesSpeedCase{
            "BackToTheSpeedKeptAtTheOpen", false, std::nullopt, true, {9600, 57600, 4800}},
        TakesSpeedCase{
            "RefusesItAtTheSpeedKeptAtTheOpen", false, 19200, false, {9600, 57600, 4800}}),
    [](const auto& row) { return std::string(row.param.name); });

// A reopen that the port turns away. A network port whose server may not yet have seen the old
// connection end is tried again, 500 ms apart on the clock, until the time given since the
// close is used; a local port, or a cause that waiting does not cure, is tried once.
struct TurnedAwayCase {
    const char* name;
    bool network;
    std::vector<platform::PortFault> causes;  // of the opens turned away, in order
    platform::Millis retryFor;
    bool reopens;
    std::size_t attempts;
};

void PrintTo(const TurnedAwayCase& row, std::ostream* out)
{
    *out << row.name;
}

using enum platform::PortFault;

const TurnedAwayCase kTurnedAwayCases[] = {
    // Refused, dropped in the negotiation, silent in it, then let in.
    {"NetworkBusyThrice", true, {ConnectionRefused, ConnectionLost, NoAnswer}, 15000, true, 4},
    // Tries at 0, 500, ... 15000 ms: the last one when the time is up.
    {"NetworkHeldLongerThanTheTimeGiven", true,
     std::vector<platform::PortFault>(40, ConnectionLost), 15000, false, 31},
    {"NetworkWithNoTimeGiven", true, {ConnectionLost}, 0, false, 1},
    {"NetworkWithTooLittleTimeForAnotherTry", true, {ConnectionRefused}, 499, false, 1},
    {"NetworkServerRefusesTheComPortOption", true, {NegotiationRefused}, 15000, false, 1},
    {"NetworkNameWithoutAddress", true, {NameLookupFailed}, 15000, false, 1},
    {"LocalPortGone", false, {NoSuchDevice}, 15000, false, 1},
    {"LocalPortLost", false, {ConnectionLost}, 15000, false, 1},
};

class SerialLinkTurnedAway : public SerialLinkScripted,
                             public ::testing::WithParamInterface<TurnedAwayCase> {};

TEST_P(SerialLinkTurnedAway, IsTriedAgainOnlyWhileAServerMayStillHoldThePort)
{
    const TurnedAwayCase& row = GetParam();
    Device().network = row.network;
    ASSERT_TRUE(link.OpenPort("COM1", 9600));
    for (const platform::PortFault cause : row.causes) {
        opener.turnAway.push_back({cause, "turned away", {}});
    }
    opener.clock = &clock;
    const platform::Millis closed = clock.TickCount();

    EXPECT_EQ(link.ReopenPort("COM1", 57600, row.retryFor), row.reopens);
    ASSERT_EQ(opener.openedAt.size(), row.attempts);
    for (std::size_t i = 0; i < row.attempts; ++i) {
        EXPECT_EQ(platform::Elapsed(closed, opener.openedAt[i]), i * 500) << "attempt " << i + 1;
    }
    EXPECT_EQ(link.IsOpen(), row.reopens);
    if (row.reopens) {
        EXPECT_EQ(Device().configuredBaud, 57600U);
        EXPECT_FALSE(link.LastError());
        return;
    }
    ASSERT_TRUE(link.LastError());
    EXPECT_EQ(link.LastError()->fault, row.causes[row.attempts - 1]) << "the last try's cause";
    EXPECT_EQ(Device().configuredBaud, 9600U) << "nothing was set up";
    EXPECT_EQ(link.WritePort(buffer.data(), 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, SerialLinkTurnedAway, ::testing::ValuesIn(kTurnedAwayCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SerialLinkScripted, ChunksUpToASilenceMakeOneBurstAndTheLatestBurstWins)
{
    OpenCom1();
    const Bytes older = Pattern(10, 1);
    const Bytes part1 = Pattern(12, 2);
    const Bytes part2 = Pattern(8, 3);
    Device().Feed(older);
    Device().Silence();
    Device().Feed(part1);
    Device().Feed(part2);
    Device().Silence();
    // Reads: older, silence, part1, part2, silence; the sixth waits for more.
    ASSERT_TRUE(Device().WaitForReads(6, 10000));

    Bytes latest = part1;
    latest.insert(latest.end(), part2.begin(), part2.end());
    const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, got), latest);
    EXPECT_EQ(link.WaitReply(buffer.data(), WaitKind::Short), 0);
}

TEST_F(SerialLinkScripted, StreamLongerThanABurstIsCutAt1200Bytes)
{
    OpenCom1();
    const Bytes stream = Pattern(kReplyBufferSize + 50);
    Device().Feed(stream);
    // The first read fills a whole burst, which is published before the next turn reads on.
    ASSERT_TRUE(Device().WaitForReads(3, 10000));
    std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
    ASSERT_EQ(got, kReplyBufferSize);
    EXPECT_EQ(Head(buffer, got), Bytes(stream.begin(), stream.begin() + kReplyBufferSize));

    Device().Silence();
    ASSERT_TRUE(Device().WaitForReads(4, 10000));
    got = link.WaitReply(buffer.data(), WaitKind::Long);
    EXPECT_EQ(Head(buffer, got), Bytes(stream.begin() + kReplyBufferSize, stream.end()));
}

TEST_F(SerialLinkScripted, StopEndsABlockedReaderAtOnceAlsoBeforeItsFirstTurn)
{
    OpenCom1();
    ASSERT_TRUE(Device().WaitForReads(1, 10000));
    EXPECT_LT(MillisTaken([&] { link.ClosePort(); }), 5000);
    for (int round = 0; round < 20; ++round) {
        OpenCom1();
        EXPECT_LT(MillisTaken([&] { link.ClosePort(); }), 5000) << "round " << round;
    }
}

TEST_F(SerialLinkScripted, LinesAndFramesPassThrough)
{
    OpenCom1();
    Device().modemStatus = platform::kModemCts | platform::kModemDsr;
    EXPECT_EQ(link.GetModemStatus(), 0x30u);
    Device().modemStatus.reset();
    EXPECT_EQ(link.GetModemStatus(), 0u);

    EXPECT_TRUE(link.SetLine(LineFunction::ClearRts));
    EXPECT_TRUE(link.SetLine(LineFunction::SetRts));
    EXPECT_EQ(Device().rtsCalls, (std::vector<bool>{false, true}));

    const Bytes frame = Pattern(1024);
    EXPECT_EQ(link.WritePort(frame.data(), frame.size()), 1);
    EXPECT_EQ(Device().written, frame);
}

// ---------------------------------------------------------------------------------------------
// A stall of the whole program (Ctrl-Z and fg, SIGSTOP and SIGCONT, a machine too loaded to run
// it) inside a reply wait: the clock jumps past the time-out while the printer goes on. A reply
// that came meanwhile is the reply, however late the program looks for it.

// Stands still until the wait's first pause, which it turns into the stall: the time jumps by
// kStall and `duringStall` plays what the printer did meanwhile.
class StallingClock final : public platform::Clock {
public:
    static constexpr platform::Millis kStall = 12000;

    explicit StallingClock(std::function<void()> duringStall) : duringStall_(std::move(duringStall))
    {
    }
    platform::Millis TickCount() override { return now_.load(); }
    void Sleep(platform::Millis ms) override
    {
        now_ += ms;
        if (!stalled_.exchange(true)) {
            now_ += kStall;
            if (duringStall_) {
                duringStall_();
            }
        }
    }

private:
    std::function<void()> duringStall_;
    std::atomic<platform::Millis> now_{0};
    std::atomic<bool> stalled_{false};
};

enum class Stalled {
    ReplyCompleteBeforeIt,  // every byte in before the stall, its silence not yet over
    ReplyArrivingDuringIt,  // sent while the program was stopped, none of it read yet
    NothingAtAll,
};

struct StallCase {
    const char* name;
    Stalled what;
};

void PrintTo(const StallCase& row, std::ostream* out)
{
    *out << row.name;
}

class SerialLinkStalled : public ::testing::TestWithParam<StallCase> {};

TEST_P(SerialLinkStalled, AReplyThatCameIsNeverASilence)
{
    const Stalled what = GetParam().what;
    ScriptedOpener opener;
    ScriptedDevice& device = *opener.device;
    const Bytes reply = Pattern(2, 6);
    // The program runs again some real time after the stall: only then does the line's silence
    // end the burst, or the reader get its turn.
    std::thread resumed;
    const auto resumeLater = [&](std::function<void()> resume) {
        resumed = std::thread([resume = std::move(resume)] {
            SleepMs(200);
            resume();
        });
    };
    StallingClock clock([&] {
        if (what == Stalled::ReplyCompleteBeforeIt) {
            resumeLater([&device] { device.Silence(); });
        } else if (what == Stalled::ReplyArrivingDuringIt) {
            device.Feed(reply);
            device.Silence();
            resumeLater([&device] { device.HoldReads(false); });
        }
    });
    Serial_new link(opener, clock);
    ASSERT_TRUE(link.OpenPort("COM1", 57600));
    if (what == Stalled::ReplyCompleteBeforeIt) {
        device.Feed(reply);
        // The reader has the reply and waits for the line's silence.
        ASSERT_TRUE(device.WaitForReads(2, 10000));
    } else if (what == Stalled::ReplyArrivingDuringIt) {
        device.HoldReads(true);
    }
    ReplyBuffer buffer = FreshBuffer();

    const std::uint16_t got = link.WaitReply(buffer.data(), WaitKind::Long);
    if (resumed.joinable()) {
        resumed.join();
    }
    if (what == Stalled::NothingAtAll) {
        EXPECT_EQ(got, 0);
        ExpectTimeoutMarks(buffer);
        EXPECT_LE(clock.TickCount(), StallingClock::kStall + 40)
            << "silence is called at once after the stall";
    } else {
        EXPECT_EQ(Head(buffer, got), reply);
    }
    link.ClosePort();
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, SerialLinkStalled,
    ::testing::Values(StallCase{"ReplyCompleteBeforeIt", Stalled::ReplyCompleteBeforeIt},
                      StallCase{"ReplyArrivingDuringIt", Stalled::ReplyArrivingDuringIt},
                      StallCase{"NothingAtAll", Stalled::NothingAtAll}),
    [](const auto& row) { return std::string(row.param.name); });

struct TimeoutCase {
    WaitKind kind;
    platform::Millis timeout;
    platform::Millis start;
};

void PrintTo(const TimeoutCase& row, std::ostream* out)
{
    *out << row.timeout << " ms from " << row.start;
}

class SerialLinkTimeout : public ::testing::TestWithParam<TimeoutCase> {};

// The time-out is elapsed time on the clock, right also when the 32-bit counter wraps.
TEST_P(SerialLinkTimeout, WaitEndsJustAfterItsTimeout)
{
    ScriptedOpener opener;
    platform::VirtualClock clock(GetParam().start);
    Serial_new link(opener, clock);
    ASSERT_TRUE(link.OpenPort("COM1", 9600));
    ReplyBuffer buffer = FreshBuffer();

    EXPECT_EQ(link.WaitReply(buffer.data(), GetParam().kind), 0);
    const platform::Millis waited = platform::Elapsed(GetParam().start, clock.TickCount());
    EXPECT_GT(waited, GetParam().timeout);
    EXPECT_LE(waited, GetParam().timeout + 20) << "one 20 ms poll past the time-out at most";
    ExpectTimeoutMarks(buffer);
}

constexpr platform::Millis kNearWrap = 0xFFFFFFFFu - 30;

INSTANTIATE_TEST_SUITE_P(Kinds, SerialLinkTimeout,
                         ::testing::Values(TimeoutCase{WaitKind::Long, 6000, 0},
                                           TimeoutCase{WaitKind::Medium, 2000, 0},
                                           TimeoutCase{WaitKind::Short, 100, 0},
                                           TimeoutCase{WaitKind::Long, 6000, kNearWrap},
                                           TimeoutCase{WaitKind::Short, 100, kNearWrap}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& row) {
                             return std::to_string(row.param.timeout) + "ms" +
                                    (row.param.start == kNearWrap ? "AcrossTheWrap" : "");
                         });

}  // namespace
}  // namespace brenvo::test
