// The printer's firmware side: the three command replies, the line speed it hears at, power and
// CTS, and the loader-entry command.

#include <gtest/gtest.h>

#include "PrinterFixture.h"

namespace brenvo::sim::test {
namespace {

// A row pairs a version with the byte expected at reply[9]. The first eight characters fill bytes
// 1 to 8 and a ninth goes to byte 9: "02.00.05a" puts 'a' there, while "01.20.00" has no ninth
// character and leaves 0x00.
struct InformationCase {
    const char* version;
    std::uint8_t byte9;
};

// GoogleTest finds this by argument-dependent lookup and shows the version when a row fails;
// without it the row would be printed as raw bytes.
void PrintTo(const InformationCase& row, std::ostream* out)
{
    *out << row.version;
}

class SimInformationReplyTest : public SimPrinterFixture,
                                public ::testing::WithParamInterface<InformationCase> {};

TEST_P(SimInformationReplyTest, LaysOutVersionAndInformationBlock)
{
    profile.version = GetParam().version;
    // Nineteen different values, so a block that is shifted, cut or reordered in the reply cannot
    // compare equal.
    profile.infoBlock = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0xFF};
    Start();
    const Bytes reply = Exchange(kInformation);
    // 12 bytes ahead of the block plus its 19 make 31. The check is fatal because the iterators
    // below would run past the end of a shorter reply.
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 9),
              std::string(GetParam().version).substr(0, 8));
    EXPECT_EQ(reply[9], GetParam().byte9);
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.end()),
              Bytes(profile.infoBlock.begin(), profile.infoBlock.end()));
}

INSTANTIATE_TEST_SUITE_P(Versions, SimInformationReplyTest,
                         ::testing::Values(InformationCase{"01.20.00", 0x00},
                                           InformationCase{"02.00.05a", 'a'}));

TEST_F(SimPrinterFixture, IdentifyReplyCarriesTheModelCodeAtBytes1To5)
{
    profile.model = "10073";
    Start();
    const Bytes reply = Exchange(kIdentify);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(std::string(reply.begin() + 1, reply.begin() + 6), "10073");
    // Ties IdentifyReply to what the printer really sends, so other tests can use it as the
    // expected answer.
    EXPECT_EQ(reply, printer->IdentifyReply());
}

TEST_F(SimPrinterFixture, InterfaceReplyCarriesTheInterfaceByteAtByte10)
{
    // Two values, so a reply with a fixed byte 10 fails on one of them. Start replaces the printer
    // on each pass, so the second value meets a fresh model.
    for (const std::uint8_t value : {std::uint8_t{'1'}, std::uint8_t{'2'}}) {
        profile.interfaceByte = value;
        Start();
        const Bytes reply = Exchange(kInterface);
        ASSERT_GE(reply.size(), 11u);
        EXPECT_EQ(reply[10], value);
    }
}

TEST_F(SimPrinterFixture, CommandsInOneWriteAreEachAnsweredInOrder)
{
    Start();
    // The printer gets 1B C3 1B E5 in a single Receive. Exchange joins all output of its listening
    // time, so the comparison checks bytes and order, not when each reply came.
    Bytes both = kIdentify;
    both.insert(both.end(), kInterface.begin(), kInterface.end());
    Bytes expected = printer->IdentifyReply();
    const Bytes interface = printer->InterfaceReply();
    expected.insert(expected.end(), interface.begin(), interface.end());
    EXPECT_EQ(Exchange(both), expected);
}

TEST_F(SimPrinterFixture, HearsNothingAtAnotherSpeedOrLineFormat)
{
    profile.firmwareBaud = 19200;
    Start();
    printer->SetLineSpeed(9600);
    EXPECT_TRUE(Exchange(kIdentify).empty());
    // With the speed right again, only the line format stands in the way. The last exchange then
    // shows that the silence came from these two settings and not from a printer that had stopped
    // answering.
    printer->SetLineSpeed(19200);
    printer->SetLineFormatOk(false);
    EXPECT_TRUE(Exchange(kIdentify).empty());
    printer->SetLineFormatOk(true);
    EXPECT_FALSE(Exchange(kIdentify).empty());
}

TEST_F(SimPrinterFixture, PowerOffDropsCtsSilencesThePrinterAndLosesWhatItHadToSay)
{
    // The delay keeps the reply pending when the power goes. Collect(200) then listens four times
    // as long, so a reply that outlived the power-off would be seen.
    profile.replyDelayMs = 50;
    Start();
    EXPECT_TRUE(printer->Cts());
    printer->Receive(kIdentify);
    printer->PowerOff();
    EXPECT_FALSE(printer->Cts());
    EXPECT_TRUE(Collect(200).empty());
    EXPECT_TRUE(Exchange(kIdentify, 200).empty());
    printer->PowerOn();
    EXPECT_TRUE(printer->Cts());
    EXPECT_EQ(Exchange(kIdentify, 200), printer->IdentifyReply());
    // Counts every text the event callback got since Start, so an extra or a lost report anywhere
    // in the run fails here.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(SimPrinterFixture, CanStartSwitchedOff)
{
    profile.poweredAtStart = false;
    Start();
    EXPECT_FALSE(printer->Cts());
    EXPECT_TRUE(Exchange(kIdentify).empty());
}

TEST_F(SimPrinterFixture, ReplyDelayHoldsTheReplyBack)
{
    profile.replyDelayMs = 40;
    Start();
    printer->Receive(kIdentify);
    const auto timeline = Timeline(100);
    ASSERT_EQ(timeline.size(), 1u);
    // Timeline polls at 0, 10, 20, 30 and 40 ms, so a delay that is a multiple of kStepMs can be
    // compared exactly.
    EXPECT_EQ(timeline[0].first, 40u);
}

TEST_F(SimPrinterFixture, TextAndUnknownCommandsAreIgnored)
{
    Start();
    EXPECT_TRUE(Exchange({'H', 'i', 0x0A, 0x1B, 0x40, 0x1C, 0x70}).empty());
    // An answer here shows that none of the ignored bytes left the printer waiting for the rest of
    // a command.
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
}

TEST_F(SimPrinterFixture, AnUnfinishedCommandIsForgottenAfterASilence)
{
    Start();
    // The fixture's clock starts 0x100 = 256 ms before its counter wraps, so this silence runs
    // across the wrap and must still be measured as 1500 ms.
    EXPECT_TRUE(Exchange({0x1B}, 1500).empty());
    // Without the silence this C3 would complete ESC C3; after it, C3 alone is text.
    EXPECT_TRUE(Exchange({0xC3}).empty());
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
}

TEST_F(SimPrinterFixture, LoaderEntryFrameArrivingInPiecesIsStillOneCommand)
{
    Start();
    const Bytes frame = LoaderEntryFrame(profile.infoBlock);
    // Seven bytes, then 50 ms of nothing. The pause has to stay shorter than the silence after
    // which an unfinished command is forgotten, which the 1500 ms of the test above exceeds.
    printer->Receive(Bytes(frame.begin(), frame.begin() + 7));
    EXPECT_TRUE(Collect(50).empty());
    EXPECT_EQ(Exchange(Bytes(frame.begin() + 7, frame.end())), kAck);
    EXPECT_TRUE(printer->InLoader());
}

struct EntryCase {
    const char* name;
    std::uint8_t interfaceByte;
    std::uint32_t loaderBaud;
};

void PrintTo(const EntryCase& row, std::ostream* out)
{
    *out << row.name;
}

class SimLoaderEntryTest : public SimPrinterFixture,
                           public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SimLoaderEntryTest, GoodFrameStartsTheLoaderAtTheInterfacesSpeed)
{
    profile.interfaceByte = GetParam().interfaceByte;
    Start();
    EXPECT_EQ(Exchange(LoaderEntryFrame(profile.infoBlock)), kAck);
    EXPECT_TRUE(printer->InLoader());
    EXPECT_EQ(printer->ListeningBaud(), GetParam().loaderBaud);
    // The firmware is gone: at the old speed nothing answers any more.
    EXPECT_TRUE(Exchange(kIdentify).empty());
    printer->SetLineSpeed(GetParam().loaderBaud);
    // A header announcing one block is enough to show that the loader answers at its own speed; no
    // data has to follow.
    EXPECT_EQ(Exchange(HeaderFrame(1, 0)), kAck);
}

// An interface byte of 0x00 is expected to give 57600, the same speed as '1'. The lambda turns
// each row's name into a test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Interfaces, SimLoaderEntryTest,
                         ::testing::Values(EntryCase{"serial", '1', 57600},
                                           EntryCase{"other", '2', 115200},
                                           EntryCase{"unknown", 0x00, 57600}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimPrinterFixture, LoaderEntryWithAWrongXorOrAnotherInformationBlockIsIgnored)
{
    Start();
    Bytes badXor = LoaderEntryFrame(profile.infoBlock);
    // One flipped bit in the closing byte leaves the information block right, so only the XOR
    // check can refuse this frame.
    badXor.back() ^= 0x01;
    EXPECT_TRUE(Exchange(badXor).empty());
    EXPECT_FALSE(printer->InLoader());

    // Here the frame is built anew from a block with one bit changed, so its XOR fits and only the
    // comparison with the printer's own block can refuse it.
    InfoBlock other = profile.infoBlock;
    other[5] ^= 0x10;
    EXPECT_TRUE(Exchange(LoaderEntryFrame(other)).empty());
    EXPECT_FALSE(printer->InLoader());
    // InLoader shows only the present state; this also rules out a loader that was entered and
    // left again.
    EXPECT_FALSE(printer->LoaderEverEntered());

    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
}

TEST_F(SimPrinterFixture, LoaderEntryFrameOfZeroInformationBlockEndsIn96)
{
    profile.infoBlock = {};
    Start();
    const Bytes frame = LoaderEntryFrame(profile.infoBlock);
    // Zero bytes do not change an XOR, so the last byte comes from the rest of the frame alone.
    // The literal checks the frame builder by itself, before the printer judges the frame.
    ASSERT_EQ(frame.back(), 0x96);
    EXPECT_EQ(Exchange(frame), kAck);
}

TEST_F(SimPrinterFixture, PowerCycleLeavesTheLoaderForTheFirmware)
{
    Start();
    EnterLoader();
    printer->PowerOff();
    printer->PowerOn();
    EXPECT_FALSE(printer->InLoader());
    // EnterLoader moved the host to the loader's speed and the power cycle does not move it back,
    // so the host must return to the firmware's speed to be heard.
    printer->SetLineSpeed(profile.firmwareBaud);
    EXPECT_EQ(Exchange(kIdentify), printer->IdentifyReply());
}

}  // namespace
}  // namespace brenvo::sim::test
