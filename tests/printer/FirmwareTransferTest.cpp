// The loader entry and the firmware transfer against a scripted loader in virtual time: the
// frames to the byte, their timing, and what every reply leads to.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "ScriptedLink.h"
#include "printer/PrinterProtocol.h"
#include "variants/VariantConfig.h"

namespace brenvo::printer {

using variants::VariantLeHe;

namespace {

using testing::Burst;
using testing::Bytes;
using testing::Millis;
using testing::ScriptedLink;

// The virtual clock starts here, and the tests compare times as the distance from this value, so
// the figures below read as milliseconds since the transfer began.
constexpr Millis kStart = 50000;
// How long the scripted loader takes to answer a frame.
constexpr Millis kLatency = 30;

const Bytes kAck{0x06, 0x00};
// Builds the two-byte refusal. What the code leads to depends on the frame being answered: 1 makes
// a data block go out again, but after the header it is treated like any other reply.
Bytes Refuse(std::uint8_t code)
{
    return {0x15, code};
}

// Records the notifications in order: "started N", "block B", "resent B" (-1: the header),
// "restart", "done".
struct ProgressLog final : TransferProgress {
    std::vector<std::string> events;
    void transferStarted(std::uint16_t blockCount) override
    {
        events.push_back("started " + std::to_string(blockCount));
    }
    void blockStarting(std::uint16_t block) override
    {
        events.push_back("block " + std::to_string(block));
    }
    void blocksDone() override { events.emplace_back("done"); }
    void frameResent(int block) override { events.push_back("resent " + std::to_string(block)); }
    void restartRequested() override { events.emplace_back("restart"); }

    int Count(const std::string& prefix) const
    {
        // Counts by prefix, so "resent " takes in header and block resends alike, and "block 1"
        // would also count block 10. "block 0" is exact, since numbers are written without leading
        // zeros.
        return static_cast<int>(std::count_if(
            events.begin(), events.end(), [&](const auto& e) { return e.rfind(prefix, 0) == 0; }));
    }
    // The data frames as the notifications tell them: each block started, each block resent.
    std::vector<int> BlocksTold() const
    {
        std::vector<int> blocks;
        for (const std::string& e : events) {
            for (const std::string prefix : {"block ", "resent "}) {
                // A resent header is reported as block -1. It is not a data frame, so it is left
                // out to keep this list comparable with SentBlocks.
                if (e.rfind(prefix, 0) == 0 && e != "resent -1") {
                    blocks.push_back(std::stoi(e.substr(prefix.size())));
                }
            }
        }
        return blocks;
    }
};

// A loader that answers each frame from a script: the header's answers in turn, each block's
// answers in turn by block number (a restart or resend takes the next one), the end frame's
// answer; anything not scripted is acknowledged. An empty Bytes means silence.
struct ScriptedLoader {
    std::vector<Bytes> header;
    std::map<std::uint16_t, std::vector<Bytes>> blocks;
    // Three states matter here: no value means the end frame is acknowledged, an empty Bytes means
    // silence, and anything else is the reply.
    std::optional<Bytes> end;

    std::function<std::vector<Burst>(const Bytes&, Millis)> Responder()
    {
        // The callable keeps a pointer to this loader and uses up its script as it goes, so the
        // loader must stay alive and in place while the link can still call it.
        return [this](const Bytes& frame, Millis) -> std::vector<Burst> {
            const Bytes reply = Next(frame);
            if (reply.empty()) {
                return {};
            }
            return {{kLatency, reply}};
        };
    }

private:
    Bytes Next(const Bytes& frame)
    {
        // The first byte tells the frame kind: 02 header, 01 data block, 03 end frame. An empty
        // frame would make at() throw and not pass unnoticed.
        switch (frame.at(0)) {
            case 0x02:
                return Take(header);
            case 0x01:
                // The block number is sent high byte first, so 01 01 02 names block 258. Indexing
                // the map creates an empty list for a block without a script, and Take turns that
                // into an acknowledgement.
                return Take(blocks[static_cast<std::uint16_t>(frame.at(1) << 8 | frame.at(2))]);
            case 0x03:
                return end.value_or(kAck);
            default:
                return kAck;
        }
    }
    static Bytes Take(std::vector<Bytes>& answers)
    {
        if (answers.empty()) {
            return kAck;
        }
        // The answer is copied before it is erased from the caller's list. A block sent three
        // times with two scripted refusals thus gets both refusals and then an acknowledgement.
        Bytes next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
};

class FirmwareTransferTest : public ::testing::Test {
protected:
    TransferResult Transfer(const Bytes& image)
    {
        // The responder is installed here, so a test must fill in the loader's script before it
        // calls Transfer. The script is consumed, which means a second transfer would meet
        // acknowledgements where the first met refusals.
        link.respond = loader.Responder();
        return protocol.TransferFirmware(image, progress);
    }

    // The frames written, in order, as (ms after the start, first byte, block number).
    struct Sent {
        Millis at;
        std::uint8_t kind;
        int block;  // -1 for frames without one
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> SentFrames() const
    {
        std::vector<Sent> sent;
        for (const auto& w : link.written) {
            // Only data frames carry a block number. The header also has two bytes in that place,
            // but they hold the block count, so the kind is checked first.
            const int block = w.frame.at(0) == 0x01 ? (w.frame.at(1) << 8 | w.frame.at(2)) : -1;
            sent.push_back({platform::Elapsed(kStart, w.at), w.frame.at(0), block});
        }
        return sent;
    }
    std::vector<int> SentBlocks() const
    {
        std::vector<int> blocks;
        for (const Sent& s : SentFrames()) {
            if (s.kind == 0x01) {
                blocks.push_back(s.block);
            }
        }
        return blocks;
    }

    // The order of these members matters: they are constructed from top to bottom, and protocol is
    // given link and clock, which therefore have to exist before it.
    platform::VirtualClock clock{kStart};
    ScriptedLink link{clock};
    PrinterProtocol protocol{link, VariantLeHe(), clock};
    ScriptedLoader loader;
    ProgressLog progress;
};

Bytes PatternImage(std::size_t length)
{
    Bytes image(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The i / 1020 term makes the blocks distinguishable. Byte j of block b is (229 * b + 7 *
        // j) mod 256, and as 229 is odd, the first 256 blocks all differ. Without the term the
        // step would be 228, and block 64 would repeat block 0, so a mix-up of the two could go
        // unseen.
        image[i] = static_cast<std::uint8_t>((i * 7 + i / 1020) & 0xFF);
    }
    return image;
}

TEST_F(FirmwareTransferTest, ThreeByteImageGoesOutAsHeaderOneBlockAndEndFrame)
{
    EXPECT_EQ(Transfer({0x61, 0x62, 0x63}), TransferResult::Succeeded());

    ASSERT_EQ(link.written.size(), 3U);
    // The header holds the block count 00 01 and the 16-bit sum of the padded data. The image adds
    // up to 97 + 98 + 99 = 294 and the 1017 fill bytes to 1017 * 255 = 259335; the total 259629
    // leaves 0xF62D in the low 16 bits.
    EXPECT_EQ(link.written[0].frame, (Bytes{0x02, 0x00, 0x01, 0xF6, 0x2D}));

    Bytes data{0x01, 0x00, 0x00, 0x61, 0x62, 0x63};
    data.resize(1023, 0xFF);
    // The last byte brings the frame's sum to 0 modulo 256. The first 1023 bytes, with the leading
    // 01, add up to 259630, which leaves 46, and 256 - 46 = 210 = 0xD2.
    data.push_back(0xD2);
    EXPECT_EQ(link.written[1].frame, data);
    EXPECT_EQ(std::accumulate(data.begin(), data.end(), 0U) % 256, 0U);

    EXPECT_EQ(link.written[2].frame, (Bytes{0x03, 0x00, 0x00}));
    EXPECT_EQ(progress.events, (std::vector<std::string>{"started 1", "block 0", "done"}));
}

TEST_F(FirmwareTransferTest, PausesBeforeEachWaitAndSendsTheNextFrameOnTheAnswer)
{
    Transfer(PatternImage(2 * 1020));
    // The header's answer has come in during its 2000 ms pause and is taken at once after it;
    // each block's answer likewise during its 250 ms pause.
    EXPECT_EQ(
        SentFrames(),
        (std::vector<Sent>{{0, 0x02, -1}, {2000, 0x01, 0}, {2250, 0x01, 1}, {2500, 0x03, -1}}));
}

TEST_F(FirmwareTransferTest, ImageOfTheLeHeLengthIsPaddedIntoItsLastBlock)
{
    const Bytes image = PatternImage(174176);
    EXPECT_EQ(Transfer(image), TransferResult::Succeeded());

    const std::vector<int> blocks = SentBlocks();
    // 174176 bytes fill 170 blocks of 1020 and leave 776 bytes for a last one, hence 171 blocks.
    ASSERT_EQ(blocks.size(), 171U);
    for (int b = 0; b < 171; ++b) {
        ASSERT_EQ(blocks[static_cast<std::size_t>(b)], b);
    }
    // Every block carries its slice of the image, then the fill; every frame adds up to 0.
    Bytes received;
    for (const auto& w : link.written) {
        if (w.frame[0] == 0x01) {
            ASSERT_EQ(w.frame.size(), 1024U);
            EXPECT_EQ(std::accumulate(w.frame.begin(), w.frame.end(), 0U) % 256, 0U);
            // Cuts out the 1020 data bytes between the three leading bytes (kind and block number)
            // and the closing check byte, so received becomes the padded image as the loader would
            // see it.
            received.insert(received.end(), w.frame.begin() + 3, w.frame.end() - 1);
        }
    }
    ASSERT_EQ(received.size(), 171U * 1020U);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
    // Counts only past the end of the image, because the pattern itself contains 0xFF as well. The
    // last block has 1020 - 776 = 244 bytes of fill.
    EXPECT_EQ(std::count(received.begin() + 174176, received.end(), 0xFF), 244);
    EXPECT_EQ(170 * 1020 + 776, 174176);

    // The sum covers the fill too, not just the image. A header computed over the unpadded bytes
    // would not match here.
    const std::uint32_t sum = std::accumulate(received.begin(), received.end(), 0U) & 0xFFFF;
    EXPECT_EQ(link.written[0].frame, (Bytes{0x02, 0x00, 171, static_cast<std::uint8_t>(sum >> 8),
                                            static_cast<std::uint8_t>(sum & 0xFF)}));
}

TEST_F(FirmwareTransferTest, ImageOfWholeBlocksGetsNoFill)
{
    const Bytes image(3 * 1020, 0x00);
    Transfer(image);
    ASSERT_EQ(SentBlocks().size(), 3U);
    EXPECT_EQ(link.written[0].frame, (Bytes{0x02, 0x00, 0x03, 0x00, 0x00}));
    // written[3] is block 2, since the header is written[0]. Its data is all zero, so only the
    // kind 01 and the block number 02 count, and the check byte is 256 - 3 = 253.
    EXPECT_EQ(link.written[3].frame[1023], 0x100 - 0x01 - 0x02);
}

TEST_F(FirmwareTransferTest, LoaderEntryEchoesTheInformationBlockUnderItsXor)
{
    link.respond = [](const Bytes&, Millis) { return std::vector<Burst>{{100, {0x06}}}; };
    EXPECT_TRUE(protocol.EnterLoader({}));
    ASSERT_EQ(link.written.size(), 1U);
    // The frame is three fixed bytes, the 19-byte information block and an XOR over all of them.
    // With a block of zeros only the fixed bytes remain: 1C ^ 4D ^ C7 = 96.
    Bytes expected{0x1C, 0x4D, 0xC7};
    expected.resize(22, 0x00);
    expected.push_back(0x96);
    EXPECT_EQ(link.written[0].frame, expected);

    std::array<std::uint8_t, 19> block{};
    // The block counts up from F0 and wraps after FF to end at 02, so its 19 bytes are all
    // different and one that is lost or moved would show up.
    std::iota(block.begin(), block.end(), std::uint8_t{0xF0});
    EXPECT_TRUE(protocol.EnterLoader(block));
    const Bytes& frame = link.written[1].frame;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), frame.begin() + 3));
    // XOR over the whole frame, check byte included, must give 0, because the check byte equals
    // the XOR of everything before it.
    EXPECT_EQ(std::accumulate(
                  frame.begin(), frame.end(), std::uint8_t{0},
                  [](std::uint8_t x, std::uint8_t b) { return static_cast<std::uint8_t>(x ^ b); }),
              0);
}

TEST_F(FirmwareTransferTest, UnansweredLoaderEntryFailsAfterTheLongWaitAndSendsNothingMore)
{
    EXPECT_FALSE(protocol.EnterLoader({}));
    EXPECT_EQ(link.written.size(), 1U);
    // No responder was installed, so the protocol waits in vain. The time is given as a window of
    // 6000 to 6100 ms, which leaves room for the steps of the polling; being virtual, it costs the
    // test run nothing.
    EXPECT_GT(platform::Elapsed(kStart, clock.TickCount()), 6000U);
    EXPECT_LT(platform::Elapsed(kStart, clock.TickCount()), 6100U);
}

// What the answers to the header lead to.
struct HeaderCase {
    const char* name;
    std::vector<Bytes> answers;  // to the header frames in turn; then acknowledged
    TransferResult result;
    // Counts the first header as well, so 1 means that it was never repeated.
    int headersSent;
};

void PrintTo(const HeaderCase& row, std::ostream* out)
{
    *out << row.name;
}

class HeaderAnswerTest : public FirmwareTransferTest,
                         public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderAnswerTest, DecidesWhetherBlocksFollow)
{
    const HeaderCase& c = GetParam();
    loader.header = c.answers;
    EXPECT_EQ(Transfer({0x61, 0x62, 0x63}), c.result);
    int headers = 0;
    for (const auto& w : link.written) {
        headers += w.frame[0] == 0x02 ? 1 : 0;
        // Checks two things at once: a repeated header is byte for byte the first one, and no
        // frame of another kind equals it.
        EXPECT_EQ(w.frame[0] == 0x02, w.frame == link.written[0].frame);
    }
    EXPECT_EQ(headers, c.headersSent);
    // The three-byte image fits in one block, so a transfer that gets past the header sends
    // exactly one and a failed one sends none.
    EXPECT_EQ(SentBlocks().size(), c.result.success ? 1U : 0U);
    // Every header after the first is told as a resend of block -1, before any block.
    EXPECT_EQ(progress.Count("resent -1"), c.headersSent - 1);
    // The prefix without a number also matches block resends. Requiring the same count as above
    // shows that no data block was sent twice.
    EXPECT_EQ(progress.Count("resent "), c.headersSent - 1);
}

// Only two codes matter after the header: 15 02 sends it again and 15 04 ends the transfer with
// error 0. Silence ends it with error 4. Every other reply tried here, even a lone 15 or the codes
// 1 and 3, lets the blocks follow.
INSTANTIATE_TEST_SUITE_P(
    Replies, HeaderAnswerTest,
    ::testing::Values(
        HeaderCase{"Ack", {kAck}, TransferResult::Succeeded(), 1},
        HeaderCase{"AckOfOneByte", {{0x06}}, TransferResult::Succeeded(), 1},
        HeaderCase{
            "AckWithTrailingBytes", {{0x06, 0x00, 0x41, 0x42}}, TransferResult::Succeeded(), 1},
        HeaderCase{"LoneNak", {{0x15}}, TransferResult::Succeeded(), 1},
        HeaderCase{"Retry1IsNoCodeHere", {Refuse(1)}, TransferResult::Succeeded(), 1},
        HeaderCase{"RestartIsNoCodeHere", {Refuse(3)}, TransferResult::Succeeded(), 1},
        HeaderCase{"RepeatedRetry2",
                   {Refuse(2), Refuse(2), Refuse(2), kAck},
                   TransferResult::Succeeded(),
                   4},
        HeaderCase{"Abort", {Refuse(4)}, TransferResult::Failed(0), 1},
        HeaderCase{"Retry2ThenAbort", {Refuse(2), Refuse(4)}, TransferResult::Failed(0), 2},
        HeaderCase{"Silence", {Bytes{}}, TransferResult::Failed(4), 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FirmwareTransferTest, HeaderResendFollowsItsPauseAndAPurge)
{
    loader.header = {Refuse(2)};
    Transfer({0x61});
    const std::vector<Sent> sent = SentFrames();
    ASSERT_GE(sent.size(), 2U);
    // The refusal is looked at after the header's 2000 ms pause, and another 250 ms pass before
    // the header goes out again. The purge below falls at the same moment, 2250 ms.
    EXPECT_EQ(sent[1], (Sent{2000 + 250, 0x02, -1}));
    ASSERT_EQ(link.purges.size(), 1U);
    EXPECT_EQ(platform::Elapsed(kStart, link.purges[0]), 2250U);
    EXPECT_EQ(progress.events,
              (std::vector<std::string>{"started 1", "resent -1", "block 0", "done"}));
}

// What the answers to the data frames lead to: which blocks go out, and the result.
struct BlockCase {
    const char* name;
    // The key is the block number and the list holds the answers to successive sends of that
    // block, counted across restarts: after a restart, block 0 takes its second entry.
    std::map<std::uint16_t, std::vector<Bytes>> answers;
    std::optional<Bytes> endAnswer;
    TransferResult result;
    std::vector<int> blocksSent;
};

void PrintTo(const BlockCase& row, std::ostream* out)
{
    *out << row.name;
}

class BlockAnswerTest : public FirmwareTransferTest,
                        public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockAnswerTest, DecidesTheNextFrameAndTheError)
{
    const BlockCase& c = GetParam();
    loader.blocks = c.answers;
    loader.end = c.endAnswer;
    EXPECT_EQ(Transfer(PatternImage(4 * 1020)), c.result);
    EXPECT_EQ(SentBlocks(), c.blocksSent);
    // A frame that goes out again is told as resent, never as a block starting.
    EXPECT_EQ(progress.BlocksTold(), c.blocksSent);
    // Block 0 starts again only after a restart was told.
    EXPECT_EQ(progress.Count("block 0"), 1 + progress.Count("restart"));
    const bool endSent = link.written.back().frame[0] == 0x03;
    // The end frame goes out in two situations: the transfer succeeds, or the end frame itself is
    // what gets refused with 15 04. A transfer that fails at a block must stop before it.
    EXPECT_EQ(endSent, c.result.success || c.endAnswer == Refuse(4));
}

// The error number of an abort names the last refusal still remembered: 1 or 2 after that retry
// code, 3 when there is none. An acknowledgement clears it but another reply does not. If block 1
// gets 15 01 and then 41, an abort at block 2 gives error 1; had the second answer been 06 00, it
// would give error 3.
INSTANTIATE_TEST_SUITE_P(
    Replies, BlockAnswerTest,
    ::testing::Values(
        BlockCase{"AllAcknowledged", {}, {}, TransferResult::Succeeded(), {0, 1, 2, 3}},
        BlockCase{"OneByteAckAndOtherRepliesGoOn",
                  {{0, {{0x06}}}, {1, {{0x15}}}, {2, {{0x41, 0x42, 0x43}}}},
                  {},
                  TransferResult::Succeeded(),
                  {0, 1, 2, 3}},
        BlockCase{"Retry1ResendsTheSameBlock",
                  {{1, {Refuse(1), Refuse(1)}}},
                  {},
                  TransferResult::Succeeded(),
                  {0, 1, 1, 1, 2, 3}},
        BlockCase{"Retry2ResendsTheSameBlock",
                  {{2, {Refuse(2)}}},
                  {},
                  TransferResult::Succeeded(),
                  {0, 1, 2, 2, 3}},
        BlockCase{"RestartGoesBackToBlock0",
                  {{2, {Refuse(3)}}},
                  {},
                  TransferResult::Succeeded(),
                  {0, 1, 2, 0, 1, 2, 3}},
        BlockCase{
            "AbortOnFirstBlockIsError3", {{0, {Refuse(4)}}}, {}, TransferResult::Failed(3), {0}},
        BlockCase{"AbortAfterRetry1EvenPastAnotherReplyIsError1",
                  {{1, {Refuse(1), {0x41}}}, {2, {Refuse(4)}}},
                  {},
                  TransferResult::Failed(1),
                  {0, 1, 1, 2}},
        BlockCase{"AbortAfterRetry2IsError2",
                  {{0, {Refuse(2), Refuse(4)}}},
                  {},
                  TransferResult::Failed(2),
                  {0, 0}},
        BlockCase{"AckClearsTheRefusal",
                  {{0, {Refuse(1), kAck}}, {1, {Refuse(4)}}},
                  {},
                  TransferResult::Failed(3),
                  {0, 0, 1}},
        BlockCase{"AbortAfterRestartIsError3",
                  {{1, {Refuse(3)}}, {0, {kAck, Refuse(4)}}},
                  {},
                  TransferResult::Failed(3),
                  {0, 1, 0}},
        BlockCase{"SilenceIsError4", {{3, {Bytes{}}}}, {}, TransferResult::Failed(4), {0, 1, 2, 3}},
        BlockCase{
            "SilentEndFrameIsSuccess", {}, Bytes{}, TransferResult::Succeeded(), {0, 1, 2, 3}},
        BlockCase{"OtherAnswerToEndFrameIsSuccess",
                  {},
                  Bytes{0x15, 0x01},
                  TransferResult::Succeeded(),
                  {0, 1, 2, 3}},
        // The loader checks the image against the header's sum at the end frame and answers
        // 15 04 when they differ: the printer did not take the image.
        BlockCase{"AbortToEndFrameFails", {}, Refuse(4), TransferResult::Failed(3), {0, 1, 2, 3}},
        BlockCase{"AbortToEndFrameAfterARetryNamesIt",
                  {{3, {Refuse(2), {0x41}}}},
                  Refuse(4),
                  TransferResult::Failed(2),
                  {0, 1, 2, 3, 3}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FirmwareTransferTest, ResendIsTheSameFrameAfterItsPauseAndAPurgeToldAsAResend)
{
    loader.blocks = {{1, {Refuse(1)}}};
    Transfer(PatternImage(2 * 1020));
    const std::vector<Sent> sent = SentFrames();
    ASSERT_EQ(sent.size(), 5U);
    // written[2] is the first sending of block 1 and written[3] the second, so the resend has to
    // repeat the block number and the check byte unchanged.
    EXPECT_EQ(link.written[2].frame, link.written[3].frame);
    // Block 1 at 2250, its answer taken after 250 ms, 500 ms pause, the same frame again.
    EXPECT_EQ(sent[3], (Sent{2250 + 250 + 500, 0x01, 1}));
    ASSERT_EQ(link.purges.size(), 1U);
    EXPECT_EQ(platform::Elapsed(kStart, link.purges[0]), 3000U);
    EXPECT_EQ(progress.events,
              (std::vector<std::string>{"started 2", "block 0", "block 1", "resent 1", "done"}));
}

TEST_F(FirmwareTransferTest, RestartWaitsFifteenSecondsAndNotifiesFromBlock0WithoutAHeader)
{
    loader.blocks = {{1, {Refuse(3)}}};
    Transfer(PatternImage(2 * 1020));
    const std::vector<Sent> sent = SentFrames();
    ASSERT_EQ(sent.size(), 6U);
    // Block 1 goes out at 2250, its refusal is taken at 2500, and after the 15 second pause block
    // 0 starts again at 17500. The six frames are one header, blocks 0, 1, 0, 1 and the end frame.
    EXPECT_EQ(sent[3], (Sent{2250 + 250 + 15000, 0x01, 0}));
    EXPECT_EQ(link.written[3].frame, link.written[1].frame);
    EXPECT_EQ(progress.events, (std::vector<std::string>{"started 2", "block 0", "block 1",
                                                         "restart", "block 0", "block 1", "done"}));
}

TEST_F(FirmwareTransferTest, FailedTransferSendsNothingAfterTheRefusedFrame)
{
    loader.blocks = {{0, {Refuse(4)}}};
    Transfer(PatternImage(3 * 1020));
    // The two frames are the header and the refused block 0. The missing "done" below matters as
    // well: a failed transfer must not report its blocks as finished.
    EXPECT_EQ(link.written.size(), 2U);
    EXPECT_EQ(progress.events, (std::vector<std::string>{"started 3", "block 0"}));
}

// A receiver of the notices may serve a window whose handlers exchange with the printer: no notice
// comes while the exchange lock is held, resends and restarts included.
TEST_F(FirmwareTransferTest, EveryNoticeComesOutsideTheExchangeLock)
{
    struct LockProbe final : TransferProgress {
        explicit LockProbe(std::mutex& lock) : exchange(lock) {}
        std::mutex& exchange;
        int notices = 0;
        int held = 0;
        void Probe()
        {
            ++notices;
            if (exchange.try_lock()) {
                // The lock is given back at once. If the probe kept it, whatever takes the
                // exchange lock next would be held up by the test itself.
                exchange.unlock();
            } else {
                ++held;
            }
        }
        void transferStarted(std::uint16_t) override { Probe(); }
        void blockStarting(std::uint16_t) override { Probe(); }
        void blocksDone() override { Probe(); }
        void frameResent(int) override { Probe(); }
        void restartRequested() override { Probe(); }
    } probe(protocol.ExchangeLock());
    loader.header = {Refuse(2)};
    // One run brings out every kind of notice: the header is refused once, block 0 is resent after
    // 15 01, and block 1 asks for a restart with 15 03. By the second pass the scripts are used
    // up, so both blocks are acknowledged.
    loader.blocks = {{0, {Refuse(1)}}, {1, {Refuse(3)}}};
    link.respond = loader.Responder();

    // Calls the protocol directly because the fixture's Transfer reports to its own progress log;
    // the responder therefore has to be installed by hand above.
    EXPECT_EQ(protocol.TransferFirmware(PatternImage(2 * 1020), probe),
              TransferResult::Succeeded());
    // started, header resent, block 0, resent 0, block 1, restart, block 0, block 1, done
    EXPECT_EQ(probe.notices, 9);
    EXPECT_EQ(probe.held, 0);
}

}  // namespace
}  // namespace brenvo::printer
