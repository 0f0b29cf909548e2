// The loader's side of the printer protocol: the loader entry and the transfer of one image as a
// header, numbered data frames and an end frame, one frame at a time, each answered by the
// loader before the next leaves.

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "printer/PrinterProtocol.h"
#include "serial/BurstFramer.h"

namespace brenvo::printer {

platform::Millis TransferTimeFloor(std::size_t imageLength)
{
    const auto blocks = static_cast<platform::Millis>((imageLength + kBlockSize - 1) / kBlockSize);
    const auto perBlock =
        static_cast<platform::Millis>(kAfterBlock + serial::kBurstSilence.count());
    return kAfterHeader + blocks * perBlock;
}

using serial::WaitKind;

namespace {

constexpr std::uint8_t kLoaderEntry0 = 0x1C;
constexpr std::uint8_t kLoaderEntry1 = 0x4D;  // 'M'
constexpr std::uint8_t kLoaderEntry2 = 0xC7;
constexpr std::uint8_t kHeaderStart = 0x02;
constexpr std::uint8_t kDataStart = 0x01;
constexpr std::uint8_t kEndStart = 0x03;

std::uint8_t High(std::size_t value)
{
    return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::uint8_t Low(std::size_t value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The image in whole blocks, the last one filled up; it lives for one transfer.
std::vector<std::uint8_t> PaddedImage(std::span<const std::uint8_t> image)
{
    const std::size_t blockCount = (image.size() + kBlockSize - 1) / kBlockSize;
    std::vector<std::uint8_t> padded(blockCount * kBlockSize, kImageFill);
    std::copy(image.begin(), image.end(), padded.begin());
    return padded;
}

// What the header announces and the loader checks the whole image against at the end frame.
std::uint16_t ImageSum(std::span<const std::uint8_t> padded)
{
    return static_cast<std::uint16_t>(
        std::accumulate(padded.begin(), padded.end(), std::uint32_t{0}) & 0xFFFF);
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

enum class PrinterProtocol::LoaderReply : std::uint8_t {
    Ack,      // 06 00
    Retry1,   // 15 01: send the frame again
    Retry2,   // 15 02: likewise
    Restart,  // 15 03: send the image again from block 0
    Abort,    // 15 04: the loader gives up
    Other,    // anything else; what follows the first two bytes is not looked at
    None,     // no answer within the wait
};

TransferResult PrinterProtocol::TransferFirmware(std::span<const std::uint8_t> image,
                                                 TransferProgress& progress)
{
    // Released on every way out.
    std::vector<std::uint8_t> padded = PaddedImage(image);
    const std::size_t blockCount = padded.size() / kBlockSize;
    progress.transferStarted(static_cast<std::uint16_t>(blockCount));

    if (const auto failed = SendHeader(blockCount, ImageSum(padded), progress)) {
        return *failed;
    }
    LastRefusal last = LastRefusal::None;
    if (const auto failed = SendBlocks(padded, progress, last)) {
        return *failed;
    }
    progress.blocksDone();
    padded = {};
    return SendEnd(last);
}

// The loader learns how many blocks come and what they must add up to.
std::optional<TransferResult> PrinterProtocol::SendHeader(std::size_t blockCount,
                                                          std::uint16_t imageSum,
                                                          TransferProgress& progress)
{
    {
        const std::lock_guard<std::mutex> lock(exchangeLock_);
        TxFrame[0] = kHeaderStart;
        TxFrame[1] = High(blockCount);
        TxFrame[2] = Low(blockCount);
        TxFrame[3] = High(imageSum);
        TxFrame[4] = Low(imageSum);
    }
    for (;;) {
        switch (SendFrame(kHeaderLength, kAfterHeader)) {
            case LoaderReply::Abort:
                return TransferResult::Failed(kErrorHeaderAborted);
            case LoaderReply::None:
                return TransferResult::Failed(kErrorNoReply);
            case LoaderReply::Retry2:
                break;
            // 15 01 and 15 03 mean nothing to the header: the loader took it.
            case LoaderReply::Ack:
            case LoaderReply::Retry1:
            case LoaderReply::Restart:
            case LoaderReply::Other:
                return std::nullopt;
        }
        PauseAndPurge(kBeforeHeaderResend);
        progress.frameResent(-1);
    }
}

std::optional<TransferResult> PrinterProtocol::SendBlocks(std::span<const std::uint8_t> padded,
                                                          TransferProgress& progress,
                                                          LastRefusal& last)
{
    const std::size_t blockCount = padded.size() / kBlockSize;
    std::size_t block = 0;
    while (block < blockCount) {
        progress.blockStarting(static_cast<std::uint16_t>(block));
        {
            const std::lock_guard<std::mutex> lock(exchangeLock_);
            TxFrame[0] = kDataStart;
            TxFrame[1] = High(block);
            TxFrame[2] = Low(block);
            std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize),
                        kBlockSize, TxFrame.begin() + 3);
            const std::uint8_t sum =
                std::accumulate(TxFrame.begin(), TxFrame.begin() + kDataFrameLength - 1,
                                std::uint8_t{0}, [](std::uint8_t total, std::uint8_t b) {
                                    return static_cast<std::uint8_t>(total + b);
                                });
            TxFrame[kDataFrameLength - 1] = static_cast<std::uint8_t>(0x100 - sum);
        }

        LoaderReply reply = SendFrame(kDataFrameLength, kAfterBlock);
        while (reply == LoaderReply::Retry1 || reply == LoaderReply::Retry2) {
            PauseAndPurge(kBeforeBlockResend);
            last = reply == LoaderReply::Retry1 ? LastRefusal::Retry1 : LastRefusal::Retry2;
            progress.frameResent(static_cast<int>(block));
            reply = SendFrame(kDataFrameLength, kAfterBlock);
        }
        switch (reply) {
            case LoaderReply::Ack:
                last = LastRefusal::None;
                ++block;
                break;
            case LoaderReply::Other:
                ++block;
                break;
            case LoaderReply::Restart:
                PauseAndPurge(kBeforeRestart);
                last = LastRefusal::Restart;
                block = 0;
                progress.restartRequested();
                break;
            case LoaderReply::Abort:
                return TransferResult::Failed(AbortError(last));
            case LoaderReply::None:
            case LoaderReply::Retry1:  // resent above until something else came
            case LoaderReply::Retry2:
                return TransferResult::Failed(kErrorNoReply);
        }
    }
    return std::nullopt;
}

TransferResult PrinterProtocol::SendEnd(LastRefusal last)
{
    {
        const std::lock_guard<std::mutex> lock(exchangeLock_);
        TxFrame[0] = kEndStart;
        TxFrame[1] = 0x00;
        TxFrame[2] = 0x00;
    }
    // The loader checks the whole image against the header's sum when the end frame arrives and
    // answers 15 04 when it does not match: that is a failed update, however well every block
    // went. Any other answer, or none, is the loader taking the image.
    if (SendFrame(kEndFrameLength, 0) == LoaderReply::Abort) {
        return TransferResult::Failed(AbortError(last));
    }
    return TransferResult::Succeeded();
}

PrinterProtocol::LoaderReply PrinterProtocol::SendFrame(std::size_t length, platform::Millis pause)
{
    const std::lock_guard<std::mutex> lock(exchangeLock_);
    link_.WritePort(TxFrame.data(), length);
    if (pause > 0) {
        clock_.Sleep(pause);
    }
    const std::uint16_t answered = Wait(WaitKind::Long);
    const std::uint8_t* reply = ReplyBuffer.data();
    if (answered == 0) {
        return LoaderReply::None;
    }
    if (reply[0] == 0x06 && reply[1] == 0x00) {
        return LoaderReply::Ack;
    }
    if (reply[0] == 0x15) {
        switch (reply[1]) {
            case 0x01:
                return LoaderReply::Retry1;
            case 0x02:
                return LoaderReply::Retry2;
            case 0x03:
                return LoaderReply::Restart;
            case 0x04:
                return LoaderReply::Abort;
            default:
                break;
        }
    }
    return LoaderReply::Other;
}

void PrinterProtocol::PauseAndPurge(platform::Millis pause)
{
    const std::lock_guard<std::mutex> lock(exchangeLock_);
    clock_.Sleep(pause);
    link_.PurgePort();
}

// A 15 04 to a data frame or the end frame means the loader gave up; which refusal came last
// tells why.
std::uint8_t PrinterProtocol::AbortError(LastRefusal last)
{
    switch (last) {
        case LastRefusal::Retry1:
            return kErrorAbortedAfterRetry1;
        case LastRefusal::Retry2:
            return kErrorAbortedAfterRetry2;
        case LastRefusal::None:
        case LastRefusal::Restart:
            break;
    }
    return kErrorAborted;
}

}  // namespace brenvo::printer
