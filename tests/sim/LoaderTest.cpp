// The loader: a transfer as the host runs it, the checks it makes on every frame, and how it
// finds its way back into the frame stream after noise, a torn frame or a purge.

#include <gtest/gtest.h>

#include "PrinterFixture.h"

namespace brenvo::sim::test {
namespace {

// Fixture that brings the printer up and into its loader before each test body runs, so a test can
// begin with a header frame. Tests then either run a whole transfer with SendImage or send single
// frames through Exchange, and compare the reply and the printer's report at each step.
class SimLoaderTest : public SimPrinterFixture {
protected:
    void SetUp() override
    {
        Start();
        EnterLoader();
    }
};

TEST_F(SimLoaderTest, ThreeByteImageMatchesTheKnownFramesAndChecks)
{
    // The three bytes add up to 0x126. Filling the block to 1020 bytes with 1017 bytes of 0xFF
    // adds 259335, and the total of 259629 modulo 65536 is 0xF62D, the sum that ends the header
    // after the block count 00 01, high byte first.
    const PaddedImage image = Pad({0x61, 0x62, 0x63});
    ASSERT_EQ(HeaderFrame(image.blocks, image.sum), (Bytes{0x02, 0x00, 0x01, 0xF6, 0x2D}));
    ASSERT_EQ(DataFrame(image, 0).back(), 0xD2);

    EXPECT_EQ(SendImage(image), kAck);
    const TransferReport& report = printer->Report();
    EXPECT_TRUE(report.ended);
    EXPECT_TRUE(report.checked);
    EXPECT_EQ(report.blocksStored, 1u);
    EXPECT_EQ(report.imageSum, 0xF62D);
    EXPECT_EQ(printer->Image(), image.bytes);
}

TEST_F(SimLoaderTest, ManyBlockImageIsStoredInPlace)
{
    // Five full blocks and 776 bytes over, so the sixth block is only partly image and the rest is
    // padding; the comparison below covers that padding too.
    const PaddedImage image = Pad(PatternImage(5 * 1020 + 776));
    EXPECT_EQ(SendImage(image), kAck);
    EXPECT_TRUE(printer->Report().checked);
    EXPECT_EQ(printer->Report().blocksStored, 6u);
    EXPECT_EQ(printer->Image(), image.bytes);
    EXPECT_EQ(printer->Report().resends, 0u);
    EXPECT_EQ(printer->Report().restarts, 0u);
}

TEST_F(SimLoaderTest, FramesSplitAnywhereAreReassembled)
{
    const PaddedImage image = Pad(PatternImage(2 * 1020));
    Bytes stream = HeaderFrame(image.blocks, image.sum);
    for (std::uint16_t b = 0; b < image.blocks; ++b) {
        const Bytes frame = DataFrame(image, b);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Odd-sized pieces cut across every frame boundary.
    Bytes replies;
    // The first piece holds the 5-byte header and the first 328 bytes of block 0, so one call to
    // Receive can both finish a frame and begin the next.
    for (std::size_t at = 0; at < stream.size(); at += 333) {
        const auto end = std::min(stream.size(), at + 333);
        printer->Receive(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                               stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    replies = Collect();
    // One two-byte acknowledgement for the header and one for each of the two blocks, although no
    // reply was read while the stream was still going in.
    EXPECT_EQ(replies, (Bytes{0x06, 0x00, 0x06, 0x00, 0x06, 0x00}));
    EXPECT_EQ(Exchange(EndFrame()), kAck);
    EXPECT_TRUE(printer->Report().checked);
}

TEST_F(SimLoaderTest, BadChecksumIsRefusedWith1501AndNotStored)
{
    const PaddedImage image = Pad(PatternImage(1500));
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    Bytes damaged = DataFrame(image, 0);
    // One flipped bit keeps the frame's length and leaves its check byte as it was, so only the
    // comparison of the two can reveal the damage.
    damaged[100] ^= 0x40;
    EXPECT_EQ(Exchange(damaged), Refusal(0x01));
    EXPECT_EQ(printer->Report().blocksStored, 0u);
    // The same block is taken without a new header: a refused check leaves the transfer open at
    // the block it was waiting for.
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 1)), kAck);
    EXPECT_EQ(Exchange(EndFrame()), kAck);
    EXPECT_TRUE(printer->Report().checked);
}

TEST_F(SimLoaderTest, BlockOutOfSequenceAsksForARestart)
{
    const PaddedImage image = Pad(PatternImage(3 * 1020));
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    // Block 1 was due. After this refusal the host goes back to block 0, not to block 1, and sends
    // no second header.
    EXPECT_EQ(Exchange(DataFrame(image, 2)), Refusal(0x03));
    for (std::uint16_t b = 0; b < image.blocks; ++b) {
        EXPECT_EQ(Exchange(DataFrame(image, b)), kAck);
    }
    EXPECT_EQ(Exchange(EndFrame()), kAck);
    EXPECT_TRUE(printer->Report().checked);
    EXPECT_EQ(printer->Report().restarts, 1u);
}

TEST_F(SimLoaderTest, BlockBeyondTheAnnouncedCountIsOutOfSequence)
{
    const PaddedImage image = Pad(PatternImage(2 * 1020));
    EXPECT_EQ(Exchange(HeaderFrame(1, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    // Number 1 does follow 0, but the header announced a single block, so the only valid number
    // was 0.
    EXPECT_EQ(Exchange(DataFrame(image, 1)), Refusal(0x03));
}

TEST_F(SimLoaderTest, WrongSumFailsTheCheckAtTheEnd)
{
    const PaddedImage image = Pad(PatternImage(1500));
    // Both data frames still pass their own checks, so the wrong total can only show at the end
    // frame. The cast brings the sum back to 16 bits after the addition widened it to int.
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, static_cast<std::uint16_t>(image.sum + 1))), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 1)), kAck);
    EXPECT_EQ(Exchange(EndFrame()), Refusal(0x04));
    EXPECT_TRUE(printer->Report().ended);
    EXPECT_FALSE(printer->Report().checked);
}

TEST_F(SimLoaderTest, EndBeforeEveryBlockArrivedFailsTheCheck)
{
    const PaddedImage image = Pad(PatternImage(1500));
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    // The announced sum is right here; block 1 of two is what is lacking, and the reply is the
    // same as for a wrong sum.
    EXPECT_EQ(Exchange(EndFrame()), Refusal(0x04));
    EXPECT_FALSE(printer->Report().checked);
}

TEST_F(SimLoaderTest, FramesThatCannotComeFirstAreRefused)
{
    const PaddedImage image = Pad({1, 2, 3});
    EXPECT_EQ(Exchange(DataFrame(image, 0)), Refusal(0x04));
    EXPECT_EQ(Exchange(EndFrame()), Refusal(0x04));
    EXPECT_EQ(Exchange(HeaderFrame(0, 0)), Refusal(0x04));
    // An end frame with no transfer open does not count as an end, unlike one that closes a
    // transfer whose check fails.
    EXPECT_FALSE(printer->Report().ended);
}

TEST_F(SimLoaderTest, RepeatedBlockCountsAsAResendAndKeepsTheImageWhole)
{
    const PaddedImage image = Pad(PatternImage(1500));
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    // A host that missed the first acknowledgement sends the block again, so the repeat must be
    // acknowledged too, yet must not move the expected number past block 1.
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 1)), kAck);
    EXPECT_EQ(Exchange(EndFrame()), kAck);
    EXPECT_EQ(printer->Report().resends, 1u);
    EXPECT_TRUE(printer->Report().checked);
}

TEST_F(SimLoaderTest, NoiseBetweenFramesIsSkipped)
{
    const PaddedImage image = Pad({1, 2, 3});
    // None of these values is 0x02, the byte a header starts with, and the loader stays silent
    // rather than answering noise with a refusal.
    EXPECT_TRUE(Exchange({0x00, 0x55, 0xAA, 0xFF}).empty());
    EXPECT_EQ(SendImage(image), kAck);
    EXPECT_TRUE(printer->Report().checked);
}

TEST_F(SimLoaderTest, TornFrameIsGivenUpAndAskedForAgain)
{
    const PaddedImage image = Pad(PatternImage(1500));
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    const Bytes frame = DataFrame(image, 0);
    printer->Receive(Bytes(frame.begin(), frame.begin() + 600));
    // Nothing while the rest might still come; a resend request once it clearly will not.
    EXPECT_TRUE(Collect(kStaleFrameMs - 100).empty());
    // The two waits together run 200 ms past the limit, so the request falls inside the second
    // one.
    EXPECT_EQ(Collect(300), Refusal(0x02));
    EXPECT_EQ(Exchange(frame), kAck);
    EXPECT_EQ(printer->Report().blocksStored, 1u);
}

TEST_F(SimLoaderTest, PurgeDropsAnUnfinishedFrameSoTheResendIsReadWhole)
{
    const PaddedImage image = Pad(PatternImage(1500));
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    const Bytes frame = DataFrame(image, 0);
    printer->Receive(Bytes(frame.begin(), frame.begin() + 600));
    // Without the purge, the start of the resent frame would be taken as the missing rest of the
    // first 600 bytes.
    printer->Purge();
    EXPECT_EQ(Exchange(frame), kAck);
    // The purge must also end the wait for the torn frame, or a late resend request would turn up
    // here and be taken for the reply to a later frame.
    EXPECT_TRUE(Collect(kStaleFrameMs + 200).empty());
}

TEST_F(SimLoaderTest, AnotherHeaderStartsANewTransfer)
{
    const PaddedImage first = Pad(PatternImage(1500));
    const PaddedImage second = Pad({9, 8, 7});
    EXPECT_EQ(Exchange(HeaderFrame(first.blocks, first.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(first, 0)), kAck);
    // The first transfer stops after one of its two blocks; its count, sum and stored data must
    // not leak into the second.
    EXPECT_EQ(SendImage(second), kAck);
    EXPECT_TRUE(printer->Report().checked);
    EXPECT_EQ(printer->Image(), second.bytes);
}

// Uses the base fixture because the updated version has to be in the profile before Start, which
// SimLoaderTest would already have called.
TEST_F(SimPrinterFixture, ReportsTheUpdatedVersionOnlyAfterACheckedImageAndAPowerCycle)
{
    profile.updatedVersion = "01.21.04";
    Start();
    EnterLoader();
    const PaddedImage image = Pad({1, 2, 3});
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, static_cast<std::uint16_t>(image.sum + 1))), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_EQ(Exchange(EndFrame()), Refusal(0x04));
    printer->PowerOff();
    printer->PowerOn();
    // The loader does not listen at the firmware's speed, so the line must be set back before the
    // firmware can be asked for its version.
    printer->SetLineSpeed(profile.firmwareBaud);
    Bytes reply = Exchange(kInformation);
    // The version is the eight characters after the reply's first byte. It is still the old one,
    // since the image failed its check before the power cycle.
    EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 9), "01.20.00");

    EnterLoader();
    EXPECT_EQ(SendImage(image), kAck);
    printer->PowerOff();
    printer->PowerOn();
    printer->SetLineSpeed(profile.firmwareBaud);
    reply = Exchange(kInformation);
    EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 9), "01.21.04");
}

TEST_F(SimLoaderTest, LoaderIsDeafAtTheFirmwaresSpeed)
{
    printer->SetLineSpeed(profile.firmwareBaud);
    // A header for one block is acceptable, and its sum is not compared until the end, so the
    // silence comes from the line speed alone.
    EXPECT_TRUE(Exchange(HeaderFrame(1, 0)).empty());
}

}  // namespace
}  // namespace brenvo::sim::test
