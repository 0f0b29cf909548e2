// The loader's side of the printer protocol: the loader entry and the transfer of one image as a
// header, numbered data frames and an end frame, one frame at a time, each answered by the
// loader before the next leaves.

#include <algorithm>
#include <numeric>
#include <vector>

#include "PrinterProtocol.h"

namespace brenvo {

namespace {

constexpr std::uint8_t kLoaderEntry0 = 0x1C;
constexpr std::uint8_t kLoaderEntry1 = 0x4D;  // 'M'
constexpr std::uint8_t kLoaderEntry2 = 0xC7;
constexpr std::uint8_t kHeaderStart = 0x02;
constexpr std::uint8_t kDataStart = 0x01;
constexpr std::uint8_t kEndStart = 0x03;

// The loader's answers, by their first two bytes; what follows them is not looked at.
enum class Reply { Ack, Retry1, Retry2, Restart, Abort, Other, None };

Reply Classify(const std::uint8_t* reply, std::uint16_t length)
{
    if (length == 0) {
        return Reply::None;
    }
    if (reply[0] == 0x06 && reply[1] == 0x00) {
        return Reply::Ack;
    }
    if (reply[0] == 0x15) {
        switch (reply[1]) {
            case 0x01:
                return Reply::Retry1;
            case 0x02:
                return Reply::Retry2;
            case 0x03:
                return Reply::Restart;
            case 0x04:
                return Reply::Abort;
            default:
                break;
        }
    }
    return Reply::Other;
}

std::uint8_t High(std::size_t value)
{
    return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::uint8_t Low(std::size_t value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

// A 15 04 to a data frame means the loader gave up; which refusal came last tells why.
std::uint8_t AbortErrorAfter(std::uint8_t lastRefusal)
{
    switch (lastRefusal) {
        case 1:
            return kErrorAbortedAfterRetry1;
        case 2:
            return kErrorAbortedAfterRetry2;
        default:
            return kErrorAborted;
    }
}

}  // namespace

bool PrinterProtocol::EnterLoader(const std::array<std::uint8_t, 19>& infoBlock)
{
    const std::lock_guard<std::mutex> lock(exchangeLock_);
    TxFrame[0] = kLoaderEntry0;
    TxFrame[1] = kLoaderEntry1;
    TxFrame[2] = kLoaderEntry2;
    std::copy(infoBlock.begin(), infoBlock.end(), TxFrame.begin() + 3);
    const std::size_t last = kLoaderEntryLength - 1;
    TxFrame[last] = std::accumulate(
        TxFrame.begin(), TxFrame.begin() + static_cast<std::ptrdiff_t>(last), std::uint8_t{0},
        [](std::uint8_t x, std::uint8_t b) { return static_cast<std::uint8_t>(x ^ b); });
    link_.WritePort(TxFrame.data(), kLoaderEntryLength);
    return Wait(WaitKind::Long) > 0;
}

TransferResult PrinterProtocol::TransferFirmware(std::span<const std::uint8_t> image,
                                                 TransferProgress& progress)
{
    // The padded image lives for this call only and goes on every way out.
    const std::size_t blockCount = (image.size() + kBlockSize - 1) / kBlockSize;
    std::vector<std::uint8_t> padded(blockCount * kBlockSize, kImageFill);
    std::copy(image.begin(), image.end(), padded.begin());

    progress.transferStarted(static_cast<std::uint16_t>(blockCount));

    const std::uint16_t imageSum = static_cast<std::uint16_t>(
        std::accumulate(padded.begin(), padded.end(), std::uint32_t{0}) & 0xFFFF);

    // Header: the loader learns how many blocks come and what they must add up to.
    for (;;) {
        const std::lock_guard<std::mutex> lock(exchangeLock_);
        TxFrame[0] = kHeaderStart;
        TxFrame[1] = High(blockCount);
        TxFrame[2] = Low(blockCount);
        TxFrame[3] = High(imageSum);
        TxFrame[4] = Low(imageSum);
        link_.WritePort(TxFrame.data(), kHeaderLength);
        clock_.Sleep(kAfterHeader);
        const std::uint16_t n = Wait(WaitKind::Long);
        const Reply reply = Classify(ReplyBuffer.data(), n);
        if (reply == Reply::Abort) {
            return TransferResult::Failed(kErrorHeaderAborted);
        }
        if (reply == Reply::None) {
            return TransferResult::Failed(kErrorNoReply);
        }
        if (reply != Reply::Retry2) {
            break;
        }
        clock_.Sleep(kBeforeHeaderResend);
        link_.PurgePort();
        progress.frameResent(-1);
    }

    std::uint8_t lastRefusal = 0;
    std::size_t block = 0;
    while (block < blockCount) {
        progress.blockStarting(static_cast<std::uint16_t>(block));
        const std::lock_guard<std::mutex> lock(exchangeLock_);
        TxFrame[0] = kDataStart;
        TxFrame[1] = High(block);
        TxFrame[2] = Low(block);
        std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize), kBlockSize,
                    TxFrame.begin() + 3);
        const std::uint8_t sum =
            std::accumulate(TxFrame.begin(), TxFrame.begin() + kDataFrameLength - 1,
                            std::uint8_t{0}, [](std::uint8_t total, std::uint8_t b) {
                                return static_cast<std::uint8_t>(total + b);
                            });
        TxFrame[kDataFrameLength - 1] = static_cast<std::uint8_t>(0x100 - sum);

        // A refused frame goes out again exactly as built.
        Reply reply = Reply::None;
        for (;;) {
            link_.WritePort(TxFrame.data(), kDataFrameLength);
            clock_.Sleep(kAfterBlock);
            reply = Classify(ReplyBuffer.data(), Wait(WaitKind::Long));
            if (reply != Reply::Retry1 && reply != Reply::Retry2) {
                break;
            }
            clock_.Sleep(kBeforeBlockResend);
            link_.PurgePort();
            lastRefusal = reply == Reply::Retry1 ? 1 : 2;
            progress.frameResent(static_cast<int>(block));
        }
        switch (reply) {
            case Reply::Ack:
                lastRefusal = 0;
                ++block;
                break;
            case Reply::Other:
                ++block;
                break;
            case Reply::Restart:
                clock_.Sleep(kBeforeRestart);
                link_.PurgePort();
                lastRefusal = 3;
                block = 0;
                progress.restartRequested();
                break;
            case Reply::Abort:
                return TransferResult::Failed(AbortErrorAfter(lastRefusal));
            case Reply::None:
            case Reply::Retry1:
            case Reply::Retry2:
                return TransferResult::Failed(kErrorNoReply);
        }
    }
    progress.blocksDone();
    padded = {};

    const std::lock_guard<std::mutex> lock(exchangeLock_);
    TxFrame[0] = kEndStart;
    TxFrame[1] = 0x00;
    TxFrame[2] = 0x00;
    link_.WritePort(TxFrame.data(), kEndFrameLength);
    // The loader checks the whole image against the header's sum when the end frame arrives and
    // answers 15 04 when it does not match: that is a failed update, however well every block
    // went. Any other answer, or none, is the loader taking the image.
    if (Classify(ReplyBuffer.data(), Wait(WaitKind::Long)) == Reply::Abort) {
        return TransferResult::Failed(AbortErrorAfter(lastRefusal));
    }
    return TransferResult::Succeeded();
}

}  // namespace brenvo
