#pragma once
// The printer's escape commands outside the loader, the identification exchange and its result.
//
// Thread contract: IdentifyPrinter runs on the watcher thread; ReadInterface, CheckPresence and
// the loader transfer run on the UI thread. Every command-and-reply exchange holds the exchange
// lock, since TxFrame, ReplyBuffer and the link's hand-over of a burst exist once; PrinterInfo is
// written only under it, and readers take a copy through ReadPrinterInfo(). Nobody holds the lock
// while waiting for another thread (a UI hand-off or a message box), so the lock cannot close a
// cycle with the watcher's hand-offs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/Clock.h"
#include "serial/SerialLink.h"
#include "variants/VariantConfig.h"

namespace brenvo::printer {

// Byte 1 of the two-byte escape commands; byte 0 is always ESC.
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kIdentifyCommand = 0xC3;
inline constexpr std::uint8_t kInformationCommand = 0xC7;
inline constexpr std::uint8_t kInterfaceCommand = 0xE5;

// The interface byte that means the printer is attached through something other than its serial
// port.
inline constexpr std::uint8_t kInterfaceOther = '2';

// A printer that did not answer the first identify command of a retry may still be sending its
// late answer; this pause lets it finish before the drain looks for bursts.
inline constexpr platform::Millis kRetryDrainPause = 500;
// Longest the drain goes on swallowing bursts. A late answer is one reply of a few dozen bytes
// and is over well within this; a line that still has not fallen silent by then carries no
// answer (a chatty device at a wrong speed, a flood), and draining it longer would only hold up
// the watcher and, through its stop, the window. The next attempt's purge discards what remains.
inline constexpr platform::Millis kRetryDrainLimit = 3000;

// The loader's pauses, each the time the printer needs before it can take the next thing.
// The loader checks the header and prepares the flash before it answers.
inline constexpr platform::Millis kAfterHeader = 2000;
// The loader answers a data frame only after it has written the block.
inline constexpr platform::Millis kAfterBlock = 250;
// A header the loader asked for again (15 02) is sent once it has reset its receiver.
inline constexpr platform::Millis kBeforeHeaderResend = 250;
// A block the loader asked for again (15 01, 15 02) is sent once it has reset its receiver.
inline constexpr platform::Millis kBeforeBlockResend = 500;
// After 15 03 the loader erases its flash again before it takes block 0.
inline constexpr platform::Millis kBeforeRestart = 15000;

// Every image byte travels in blocks of this size; the last block is filled up with kImageFill.
inline constexpr std::size_t kBlockSize = 1020;
inline constexpr std::uint8_t kImageFill = 0xFF;
inline constexpr std::size_t kLoaderEntryLength = 23;
inline constexpr std::size_t kHeaderLength = 5;
inline constexpr std::size_t kDataFrameLength = 1024;
inline constexpr std::size_t kEndFrameLength = 3;

// The least a transfer of an image of `imageLength` bytes takes from its header on: the loader's
// pause after the header, and for each block its pause and the silence that ends its answer.
// The wire time of the frames, resends and restarts come on top.
platform::Millis TransferTimeFloor(std::size_t imageLength);

// What the caller shows while an image is sent. Called on the transfer's own thread.
class TransferProgress {
public:
    virtual ~TransferProgress() = default;
    // Once, before the header frame is sent.
    virtual void transferStarted(std::uint16_t blockCount) = 0;
    // Before a block is sent for the first time (not before a resend); again from 0 after a
    // restart. The caller may serve its window here.
    virtual void blockStarting(std::uint16_t block) = 0;
    // Once, after the last block was acknowledged and before the end frame.
    virtual void blocksDone() = 0;
    // A frame the loader refused goes out again: the header (block -1) or a block.
    virtual void frameResent(int block) { (void)block; }
    // The loader asked for the whole image again; blockStarting(0) follows.
    virtual void restartRequested() {}
};

// How a transfer ended; on failure, the number the user is shown in "Erro ao transferir
// arquivo [N]."
struct TransferResult {
    bool success = false;
    std::uint8_t error = 0;  // 0 to 4, only on failure

    static constexpr TransferResult Succeeded() { return {true, 0}; }
    static constexpr TransferResult Failed(std::uint8_t number) { return {false, number}; }
    bool operator==(const TransferResult&) const = default;
};

// The transfer's error numbers.
inline constexpr std::uint8_t kErrorHeaderAborted = 0;  // 15 04 to the header
inline constexpr std::uint8_t kErrorAbortedAfterRetry1 = 1;
inline constexpr std::uint8_t kErrorAbortedAfterRetry2 = 2;
inline constexpr std::uint8_t kErrorAborted = 3;
inline constexpr std::uint8_t kErrorNoReply = 4;

// Asked by the steps of an exchange that may go on for long; true ends them early. Its caller's
// stop request, so that a stopping watcher does not hold up whoever waits for it.
using StopRequested = std::function<bool()>;
inline bool NeverStop()
{
    return false;
}

struct PrinterInfo {
    std::array<char, 10> version{};  // versionLength characters (8 or 9) and a NUL
    std::array<std::uint8_t, 19> infoBlock{};
    std::uint8_t imageIndex = 0;
    bool conversion = false;
    std::array<char, 5> modelCode{};  // as the printer reported it; zeros until one did
};

// The model code a printer gave, as text.
std::string ModelText(const PrinterInfo& info);

// True when `version`, the versionLength bytes at the start of an information reply's version
// field, has the form of the builds' target versions: "NN.NN.NN", and a ninth character (LP and
// ETH-e) that is printable ASCII or NUL. Anything else is not a version but the line's noise
// (a garbled reply, a flood's tail in the reply's burst) and must not pass for one: a version
// read from noise decides whether a printer is up to date or may be downgraded.
bool IsPrinterVersion(std::span<const std::uint8_t> version);

class PrinterProtocol {
public:
    PrinterProtocol(serial::SerialLink& link, const variants::VariantConfig& variant,
                    platform::Clock& clock);
    PrinterProtocol(const PrinterProtocol&) = delete;
    PrinterProtocol& operator=(const PrinterProtocol&) = delete;

    // `retrying`: failed attempts since the watcher started or last succeeded; only zero
    // against non-zero matters. True when the printer was recognised and PrinterInfo holds it.
    // `stopRequested` ends the retry's pause and drain of late bytes, which would otherwise go on
    // for as long as the line keeps talking (up to kRetryDrainLimit).
    bool IdentifyPrinter(int retrying, const StopRequested& stopRequested = NeverStop);
    // The interface byte ('2' means not the printer's serial port), 0 when no reply came.
    std::uint8_t ReadInterface();
    // The information command once more; true when the printer answered. Nothing is stored.
    bool CheckPresence();

    // Asks the printer, still at its firmware's speed, to start its loader, echoing the
    // information block of the last identification. True when anything came back.
    bool EnterLoader(const std::array<std::uint8_t, 19>& infoBlock);
    // Sends `image` to the loader: header, every block, end frame. The caller has reopened the
    // port at the transfer speed, let the loader start and purged the port.
    TransferResult TransferFirmware(std::span<const std::uint8_t> image,
                                    TransferProgress& progress);

    PrinterInfo ReadPrinterInfo();
    // The model code, as far as the printer sent it, of the last identify reply whose model this
    // build does not update; empty before any such reply and once a model was accepted. Raw
    // bytes from the printer: made inert before a person sees them.
    std::string RefusedModel();
    std::mutex& ExchangeLock() { return exchangeLock_; }

    // The one transmit buffer and the one reply buffer of the program.
    std::array<std::uint8_t, 1024> TxFrame{};
    std::array<std::uint8_t, serial::kReplyBufferSize> ReplyBuffer{};

private:
    // The loader's answer to a frame, by its first two bytes.
    enum class LoaderReply : std::uint8_t;
    // Which refusal of a data frame came last, since a 15 04 is told apart by it.
    enum class LastRefusal : std::uint8_t { None, Retry1, Retry2, Restart };

    // Builds ESC `command` at the start of TxFrame and writes those two bytes.
    int WriteCommand(std::uint8_t command);
    std::uint16_t Wait(serial::WaitKind kind);

    // The transfer's phases; each returns the failure that ends the transfer, or nothing to go
    // on. Progress notices are given between exchanges, never while the exchange lock is held,
    // since a receiver may serve a window whose handlers exchange with the printer.
    std::optional<TransferResult> SendHeader(std::size_t blockCount, std::uint16_t imageSum,
                                             TransferProgress& progress);
    std::optional<TransferResult> SendBlocks(std::span<const std::uint8_t> padded,
                                             TransferProgress& progress, LastRefusal& last);
    TransferResult SendEnd(LastRefusal last);
    // One exchange with the loader: the first `length` bytes of TxFrame, `pause`, then a Long
    // wait for the answer. A refused frame goes out again exactly as built.
    LoaderReply SendFrame(std::size_t length, platform::Millis pause);
    // Before a frame is sent again or the image from its start: the loader's pause, then what it
    // said in between is dropped.
    void PauseAndPurge(platform::Millis pause);
    // The error number of a 15 04 to a data frame or to the end frame.
    static std::uint8_t AbortError(LastRefusal last);

    serial::SerialLink& link_;
    const variants::VariantConfig& variant_;
    platform::Clock& clock_;
    std::mutex exchangeLock_;
    PrinterInfo info_;
    std::string refusedModel_;
};

}  // namespace brenvo::printer
