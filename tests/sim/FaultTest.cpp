// The scripted faults: each does what its option says, fires as many times as asked and then
// leaves the printer behaving normally.

#include <gtest/gtest.h>

#include "PrinterFixture.h"

namespace brenvo::sim::test {
namespace {

TEST_F(SimPrinterFixture, SilentOnTheFirstIdentifyAfterEachPowerOn)
{
    faults.silentFirstIdentify = true;
    Start();
    EXPECT_TRUE(Exchange(kIdentify).empty());
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
    printer->PowerOff();
    printer->PowerOn();
    EXPECT_TRUE(Exchange(kIdentify).empty());
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
}

TEST_F(SimPrinterFixture, NoInformationReplyLeavesTheOtherCommandsAnswered)
{
    faults.noInformationReply = true;
    Start();
    EXPECT_TRUE(Exchange(kInformation).empty());
    EXPECT_FALSE(Exchange(kIdentify).empty());
    EXPECT_FALSE(Exchange(kInterface).empty());
}

TEST_F(SimPrinterFixture, GarbageReplyReplacesTheNamedReplyAsOftenAsAsked)
{
    faults.garbageReplies = {{{ReplyKind::Identify, 0}, 2}};
    Start();
    const Bytes garbage(kGarbageReply.begin(), kGarbageReply.end());
    EXPECT_EQ(Exchange(kIdentify), garbage);
    EXPECT_EQ(Exchange(kInformation), printer->InformationReply());
    EXPECT_EQ(Exchange(kIdentify), garbage);
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
}

TEST_F(SimPrinterFixture, SplitReplyComesAsTwoBurstsWithAPauseLongerThan150Ms)
{
    faults.splitReplies = {{{ReplyKind::Information, 0}, 1}};
    Start();
    printer->Receive(kInformation);
    const auto timeline = Timeline(600);
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_GT(timeline[1].first - timeline[0].first, 150u);
    Bytes joined = timeline[0].second;
    joined.insert(joined.end(), timeline[1].second.begin(), timeline[1].second.end());
    EXPECT_EQ(joined, printer->InformationReply());
    EXPECT_EQ(Exchange(kInformation), printer->InformationReply());
}

TEST_F(SimPrinterFixture, ScheduledPowerSwitchingHappensOnTime)
{
    faults.powerOffAt = {500};
    faults.powerOnAt = {1200};
    Start();
    Collect(490);
    EXPECT_TRUE(printer->Cts());
    EXPECT_EQ(printer->NextDueIn(), Millis{10});
    Collect(20);
    EXPECT_FALSE(printer->Cts());
    Collect(690);
    EXPECT_TRUE(printer->Cts());
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(SimPrinterFixture, UnknownModelCodeIsAnsweredAsConfigured)
{
    profile.model = "99999";
    Start();
    const Bytes reply = Exchange(kIdentify);
    EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 6), "99999");
}

class SimLoaderFaultTest : public SimPrinterFixture {
protected:
    void StartInLoader()
    {
        Start();
        EnterLoader();
        image = Pad(PatternImage(3 * 1020));
    }
    PaddedImage image;
};

TEST_F(SimLoaderFaultTest, HeaderRefusedWith1502AsManyTimesAsAsked)
{
    faults.headerRetries = 2;
    StartInLoader();
    const Bytes header = HeaderFrame(image.blocks, image.sum);
    EXPECT_EQ(Exchange(header), Refusal(0x02));
    EXPECT_EQ(Exchange(header), Refusal(0x02));
    EXPECT_EQ(SendImage(image), kAck);
    EXPECT_TRUE(printer->Report().checked);
    EXPECT_EQ(printer->Report().headerResends, 2u);
}

struct RefusalCase {
    const char* name;
    std::uint8_t code;
};

void PrintTo(const RefusalCase& row, std::ostream* out)
{
    *out << row.name;
}

class SimBlockRefusalTest : public SimLoaderFaultTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

// Refusals 1 and 2 ask for the same block again; 3 for block 0; 4 ends the transfer.
TEST_P(SimBlockRefusalTest, RefusesTheNamedBlockThenCarriesOn)
{
    const std::uint8_t code = GetParam().code;
    faults.blockRefusals = {{1, code, 2}};
    StartInLoader();
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 1)), Refusal(code));
    if (code == 4) {
        EXPECT_EQ(Exchange(DataFrame(image, 1)), Refusal(0x04));
        EXPECT_FALSE(printer->Report().ended);
        return;
    }
    const std::uint16_t again = code == 3 ? 0 : 1;
    if (code == 3) {
        EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    }
    EXPECT_EQ(Exchange(DataFrame(image, 1)), Refusal(code));
    if (code == 3) {
        EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    }
    for (std::uint16_t b = 1; b < image.blocks; ++b) {
        EXPECT_EQ(Exchange(DataFrame(image, b)), kAck) << "block " << b;
    }
    EXPECT_EQ(Exchange(EndFrame()), kAck);
    const TransferReport& report = printer->Report();
    EXPECT_TRUE(report.checked);
    EXPECT_EQ(report.restarts, code == 3 ? 2u : 0u);
    EXPECT_EQ(report.resends, again == 1 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, SimBlockRefusalTest,
                         ::testing::Values(RefusalCase{"checksum", 1}, RefusalCase{"resend", 2},
                                           RefusalCase{"restart", 3}, RefusalCase{"abort", 4}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimLoaderFaultTest, SilentAfterTheHeader)
{
    faults.silentAfterHeader = true;
    StartInLoader();
    EXPECT_TRUE(Exchange(HeaderFrame(image.blocks, image.sum)).empty());
    EXPECT_TRUE(Exchange(HeaderFrame(image.blocks, image.sum)).empty());
    EXPECT_TRUE(Exchange(DataFrame(image, 0)).empty());
}

TEST_F(SimLoaderFaultTest, SilentAfterBlockAndUntilTheLoaderStartsAgain)
{
    faults.silentAfterBlock = 1;
    StartInLoader();
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_TRUE(Exchange(DataFrame(image, 1)).empty());
    EXPECT_TRUE(Exchange(DataFrame(image, 1)).empty());
    EXPECT_TRUE(Exchange(EndFrame()).empty());

    printer->PowerOff();
    printer->PowerOn();
    printer->SetLineSpeed(profile.firmwareBaud);
    EnterLoader();
    EXPECT_EQ(SendImage(image), kAck);
}

TEST_F(SimLoaderFaultTest, GarbageAnswerToABlockStillStoresIt)
{
    faults.garbageReplies = {{{ReplyKind::Block, 1}, 1}};
    StartInLoader();
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 1)), Bytes(kGarbageReply.begin(), kGarbageReply.end()));
    EXPECT_EQ(Exchange(DataFrame(image, 2)), kAck);
    EXPECT_EQ(Exchange(EndFrame()), kAck);
    EXPECT_TRUE(printer->Report().checked);
}

TEST_F(SimLoaderFaultTest, SplitAckOfTheHeader)
{
    faults.splitReplies = {{{ReplyKind::Header, 0}, 1}};
    faults.splitPauseMs = 400;
    StartInLoader();
    printer->Receive(HeaderFrame(image.blocks, image.sum));
    const auto timeline = Timeline(600);
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_EQ(timeline[0].second, Bytes{0x06});
    EXPECT_EQ(timeline[1].second, Bytes{0x00});
    EXPECT_EQ(timeline[1].first - timeline[0].first, 400u);
}

TEST_F(SimLoaderFaultTest, CablePulledAtABlockLosesThatFrameOnce)
{
    faults.dropAtBlock = 1;
    StartInLoader();
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    EXPECT_EQ(Exchange(DataFrame(image, 0)), kAck);
    EXPECT_FALSE(printer->TakeDropRequest());
    EXPECT_TRUE(Exchange(DataFrame(image, 1)).empty());
    EXPECT_TRUE(printer->TakeDropRequest());
    EXPECT_FALSE(printer->TakeDropRequest());
    // The printer itself is still in its loader, waiting for block 1.
    EXPECT_EQ(Exchange(DataFrame(image, 1)), kAck);
}

TEST_F(SimLoaderFaultTest, PowerOffInTheMiddleOfATransferEndsIt)
{
    faults.powerOffAt = {300};
    StartInLoader();
    EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
    Collect(300);
    EXPECT_FALSE(printer->Cts());
    EXPECT_FALSE(printer->InLoader());
    EXPECT_TRUE(Exchange(DataFrame(image, 0)).empty());
    EXPECT_FALSE(printer->Report().ended);
}

}  // namespace
}  // namespace brenvo::sim::test
