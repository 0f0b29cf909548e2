// The line between the connection and the printer, on a virtual clock: when paced bytes land at
// the printer, how fast the printer's bytes may leave, and that a held line saves up nothing.

#include <gtest/gtest.h>

#include "LinePacer.h"
#include "platform/Clock.h"

namespace brenvo::sim::test {
namespace {

class SimLinePacerTest : public ::testing::Test {
protected:
    // Starts just short of the counter's wrap, so every schedule crosses it.
    platform::VirtualClock clock{0xFFFFFF80u};
    LinePacer paced{clock, true};
};

TEST_F(SimLinePacerTest, UnpacedBytesLeaveAtOnceUnlessTheLineIsHeld)
{
    LinePacer pacer(clock, false);
    pacer.FromPrinter(Bytes(500, 0x41));
    EXPECT_EQ(pacer.WaitMs(50, true), 0);
    EXPECT_TRUE(pacer.TakeForClient(9600, true).empty());
    EXPECT_EQ(pacer.TakeForClient(9600, false).size(), 500u);
    EXPECT_TRUE(pacer.FromPrinterEmpty());
}

TEST_F(SimLinePacerTest, FramesLandAtThePrinterOneAfterAnotherAtTheLineSpeed)
{
    // 1024 bytes of 10 bits at 57600 bit/s take 177.8 ms; the next frame waits for the line.
    paced.ToPrinter(Bytes(1024, 0x01), 57600);
    paced.ToPrinter(Bytes(5, 0x02), 57600);
    EXPECT_EQ(paced.WaitMs(1000, false), 178);
    clock.Advance(177);
    EXPECT_TRUE(paced.Landed().empty());
    clock.Advance(1);
    const auto first = paced.Landed();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].size(), 1024u);
    clock.Advance(1);
    const auto second = paced.Landed();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], Bytes(5, 0x02));

    paced.ToPrinter(Bytes(10, 0x03), 57600);
    paced.DropToPrinter();
    clock.Advance(100);
    EXPECT_TRUE(paced.Landed().empty());
}

TEST_F(SimLinePacerTest, PrinterBytesLeaveNoFasterThanTheLineAndAHeldLineSavesNothing)
{
    // 9600 bit/s moves 0.96 bytes a millisecond.
    paced.FromPrinter(Bytes(100, 0x41));
    EXPECT_EQ(paced.WaitMs(50, true), 2);
    EXPECT_EQ(paced.WaitMs(50, false), 50);
    clock.Advance(50);
    EXPECT_EQ(paced.TakeForClient(9600, false).size(), 48u);

    // Suspended for a second: when released, the line goes on at its speed, not in a burst.
    EXPECT_TRUE(paced.TakeForClient(9600, true).empty());
    clock.Advance(1000);
    EXPECT_TRUE(paced.TakeForClient(9600, true).empty());
    clock.Advance(10);
    EXPECT_EQ(paced.TakeForClient(9600, false).size(), 9u);
    clock.Advance(100);
    EXPECT_EQ(paced.TakeForClient(9600, false).size(), 43u);
    EXPECT_TRUE(paced.FromPrinterEmpty());
}

}  // namespace
}  // namespace brenvo::sim::test
