#pragma once
// What the simulated printer is (its identity) and what it does wrong on purpose (its faults).
// Both are plain data, filled from the command line by the program and directly by tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace brenvo::sim {

using Bytes = std::vector<std::uint8_t>;
using platform::Millis;

inline constexpr std::size_t kInfoBlockSize = 19;
using InfoBlock = std::array<std::uint8_t, kInfoBlockSize>;

// The default information block is easy to spot in a log and carries the bytes that a careless
// transport mangles (NUL, 0xFF, CR LF, ESC), so that the echo in the loader-entry frame proves
// the whole path is byte-transparent.
inline constexpr InfoBlock kDefaultInfoBlock = {0x53, 0x49, 0x4D, 0x33, 0x33, 0x30, 0x00,
                                                0xFF, 0x0D, 0x0A, 0x1B, 0x1C, 0x80, 0x7F,
                                                0x49, 0x4E, 0x46, 0x4F, 0x01};

// A real printer answers a command after a short while; by default the simulator answers at once.
inline constexpr Millis kDefaultReplyDelayMs = 0;
// Longer than the host's 150 ms end-of-burst silence with room to spare, so a split reply is
// reliably seen as two bursts even when the machine is loaded.
inline constexpr Millis kDefaultSplitPauseMs = 300;

struct PrinterProfile {
    std::string model = "10078";       // five characters, answered at identify reply bytes 1..5
    std::string version = "01.20.00";  // 8 or 9 characters
    // The version the printer reports once it has taken an image that checked and been switched
    // off and on; empty: it keeps reporting `version`.
    std::string updatedVersion;
    InfoBlock infoBlock = kDefaultInfoBlock;
    std::uint8_t interfaceByte = '1';   // '2': attached through another interface
    std::uint32_t firmwareBaud = 9600;  // the speed at which the normal firmware listens
    bool poweredAtStart = true;
    Millis replyDelayMs = kDefaultReplyDelayMs;
};

// The reply a garbling or splitting fault applies to.
enum class ReplyKind { Identify, Information, Interface, LoaderEntry, Header, Block, End };

struct ReplyTarget {
    ReplyKind kind = ReplyKind::Identify;
    std::uint32_t block = 0;  // only for ReplyKind::Block

    bool operator==(const ReplyTarget&) const = default;
};

// A fault that fires on the next `times` replies of one kind.
struct ReplyFault {
    ReplyTarget target;
    std::uint32_t times = 1;
};

// Refuse block `block` with 15 `code` the next `times` times it arrives intact.
struct BlockRefusal {
    std::uint32_t block = 0;
    std::uint8_t code = 1;  // 1 to 4
    std::uint32_t times = 1;
};

// A stream of bytes with no gap, as a device at a wrong speed or a broken one sends.
struct Flood {
    Millis at = 0;                       // ms after the simulator started
    std::optional<std::uint32_t> bytes;  // none: until the printer hears its next command
};

// CTS toggled every `period` ms from `at` on, `count` times (none: for ever), while the printer
// stays powered and keeps answering: a loose connector or a bad cable.
struct CtsFlap {
    Millis at = 0;
    Millis period = 50;
    std::optional<std::uint32_t> count;
};

struct FaultScript {
    bool silentFirstIdentify = false;  // after each power-on, the first identify gets nothing
    bool noInformationReply = false;
    std::uint32_t headerRetries = 0;  // answer 15 02 to that many intact header frames
    std::vector<BlockRefusal> blockRefusals;
    bool silentAfterHeader = false;                 // the header and all after it get no answer
    std::optional<std::uint32_t> silentAfterBlock;  // that block and all after it: no answer
    std::vector<ReplyFault> garbageReplies;
    std::vector<ReplyFault> splitReplies;
    Millis splitPauseMs = kDefaultSplitPauseMs;
    // The cable is pulled when that frame arrives; the frame itself is lost.
    std::optional<std::uint32_t> dropAtBlock;
    bool dropAtHeader = false;
    bool dropAtEnd = false;
    std::vector<Millis> powerOffAt;  // ms after the simulator started
    std::vector<Millis> powerOnAt;
    std::optional<Flood> flood;
    std::optional<CtsFlap> ctsFlap;
    // Switched off this long after an update's end frame was answered, and on again 2 s later.
    std::optional<Millis> powerCycleAfterUpdate;
};

// How long the printer stays off in a power cycle after an update.
inline constexpr Millis kPowerCycleOffMs = 2000;

// A decimal number that fits 32 bits, with nothing else around it.
std::optional<std::uint32_t> ParseUint(std::string_view text);

// "identify", "info", "interface", "entry", "header", "end" or "block:K", each optionally
// followed by ":N" for the number of times; nothing when the text is none of these.
std::optional<ReplyFault> ParseReplyFault(std::string_view text);
// "K:CODE" or "K:CODE:N" with CODE 1 to 4.
std::optional<BlockRefusal> ParseBlockRefusal(std::string_view text);
// "header", "end" or "block:K", filling the matching drop field of `faults`; false when the
// text is none of these.
bool ParseDropAt(std::string_view text, FaultScript& faults);
// "MS" or "MS:BYTES" with BYTES above 0.
std::optional<Flood> ParseFlood(std::string_view text);
// "MS:PERIOD" or "MS:PERIOD:COUNT" with PERIOD and COUNT above 0.
std::optional<CtsFlap> ParseCtsFlap(std::string_view text);
// 38 hexadecimal digits (spaces allowed between bytes).
std::optional<InfoBlock> ParseInfoBlock(std::string_view text);

std::string DescribeTarget(const ReplyTarget& target);

}  // namespace brenvo::sim
