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
#include <cstdint>
#include <mutex>

#include "platform/Clock.h"
#include "serial/SerialLink.h"
#include "variants/VariantConfig.h"

namespace brenvo {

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

struct PrinterInfo {
    std::array<char, 10> version{};  // versionLength characters (8 or 9) and a NUL
    std::array<std::uint8_t, 19> infoBlock{};
    std::uint8_t imageIndex = 0;
    bool conversion = false;
};

class PrinterProtocol {
public:
    PrinterProtocol(SerialLink& link, const VariantConfig& variant, platform::Clock& clock);
    PrinterProtocol(const PrinterProtocol&) = delete;
    PrinterProtocol& operator=(const PrinterProtocol&) = delete;

    // `retrying`: failed attempts since the watcher started or last succeeded; only zero
    // against non-zero matters. True when the printer was recognised and PrinterInfo holds it.
    bool IdentifyPrinter(int retrying);
    // The interface byte ('2' means not the printer's serial port), 0 when no reply came.
    std::uint8_t ReadInterface();
    // The information command once more; true when the printer answered. Nothing is stored.
    bool CheckPresence();

    PrinterInfo ReadPrinterInfo();
    std::mutex& ExchangeLock() { return exchangeLock_; }

    // The one transmit buffer and the one reply buffer of the program.
    std::array<std::uint8_t, 1024> TxFrame{};
    std::array<std::uint8_t, kReplyBufferSize> ReplyBuffer{};

private:
    // Builds ESC `command` at the start of TxFrame and writes those two bytes.
    int WriteCommand(std::uint8_t command);
    std::uint16_t Wait(WaitKind kind);

    SerialLink& link_;
    const VariantConfig& variant_;
    platform::Clock& clock_;
    std::mutex exchangeLock_;
    PrinterInfo info_;
};

}  // namespace brenvo
