/*
 * Turns the text of command-line options into the fault and identity data of the simulated
 * printer. The fault parsers share one path: the text is split at its colons, the required parts
 * are read with ParseUint, and an optional last part goes through TakePositive, which leaves the
 * default in place when the part is absent. Parsing is strict: a malformed or surplus part refuses
 * the whole text, and the caller gets no value, or false.
 */
#include "SimConfig.h"

#include <charconv>

namespace brenvo::sim {

namespace {

// Gives one part more than there are colons, so empty text yields one empty part and parts[0] can
// be read without a check. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> SplitColons(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto colon = text.find(':');
        // Without a colon the length is npos, which takes all that is left as the last part.
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(colon + 1);
    }
}

std::optional<ReplyKind> KindNamed(std::string_view name)
{
    struct Named {
        std::string_view name;
        ReplyKind kind;
    };
    static constexpr Named kNames[] = {
        {"identify", ReplyKind::Identify},
        {"info", ReplyKind::Information},
        {"interface", ReplyKind::Interface},
        {"entry", ReplyKind::LoaderEntry},
        {"header", ReplyKind::Header},
        {"block", ReplyKind::Block},
        {"end", ReplyKind::End},
    };
    for (const auto& named : kNames) {
        if (named.name == name) {
            return named.kind;
        }
    }
    return std::nullopt;
}

// The positive number at parts[index], if the text has that part; false when the part is there
// but is not a number above 0.
bool TakePositive(const std::vector<std::string_view>& parts, std::size_t index,
                  std::optional<std::uint32_t>& target)
{
    // A part that is absent is fine and leaves the target alone; one that is there but empty, as
    // in "entry:", fails in ParseUint.
    if (index >= parts.size()) {
        return true;
    }
    const auto value = ParseUint(parts[index]);
    if (!value || *value == 0) {
        return false;
    }
    target = *value;
    return true;
}

bool TakePositive(const std::vector<std::string_view>& parts, std::size_t index,
                  std::uint32_t& target)
{
    std::optional<std::uint32_t> value;
    if (!TakePositive(parts, index, value)) {
        return false;
    }
    // An absent part leaves `value` empty, so the target keeps the default its struct gave it.
    target = value.value_or(target);
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::uint32_t> ParseUint(std::string_view text)
{
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The end pointer must be reached, so "12x" is refused, as are signs and leading spaces.
    // 4294967295 is the largest number taken; 4294967296 comes back as out of range.
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// "block:3:2" splits into three parts: the kind is Block, the target block 3, and `next` moves to
// 2, where the count 2 is read. "header:2" has no block number, so its count is read at 1.
std::optional<ReplyFault> ParseReplyFault(std::string_view text)
{
    const auto parts = SplitColons(text);
    const auto kind = KindNamed(parts[0]);
    if (!kind) {
        return std::nullopt;
    }
    ReplyFault fault;
    fault.target.kind = *kind;
    std::size_t next = 1;
    if (*kind == ReplyKind::Block) {
        if (parts.size() < 2) {
            return std::nullopt;
        }
        const auto block = ParseUint(parts[1]);
        if (!block) {
            return std::nullopt;
        }
        fault.target.block = *block;
        next = 2;
    }
    // At most one part, the count, may follow the target: "header:2:1" is refused.
    if (parts.size() > next + 1) {
        return std::nullopt;
    }
    if (!TakePositive(parts, next, fault.times)) {
        return std::nullopt;
    }
    return fault;
}

std::optional<BlockRefusal> ParseBlockRefusal(std::string_view text)
{
    const auto parts = SplitColons(text);
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    const auto block = ParseUint(parts[0]);
    const auto code = ParseUint(parts[1]);
    // The range is tested on the full 32-bit number, before the cast to 8 bits would turn 257 into
    // 1.
    if (!block || !code || *code < 1 || *code > 4) {
        return std::nullopt;
    }
    BlockRefusal refusal{*block, static_cast<std::uint8_t>(*code), 1};
    if (!TakePositive(parts, 2, refusal.times)) {
        return std::nullopt;
    }
    return refusal;
}

// Sets one field and leaves the others, so several calls on one script add up; a later block
// number replaces an earlier one. When the text is refused, `faults` is unchanged.
bool ParseDropAt(std::string_view text, FaultScript& faults)
{
    if (text == "header") {
        faults.dropAtHeader = true;
        return true;
    }
    if (text == "end") {
        faults.dropAtEnd = true;
        return true;
    }
    const auto parts = SplitColons(text);
    if (parts.size() != 2 || parts[0] != "block") {
        return false;
    }
    const auto block = ParseUint(parts[1]);
    if (block) {
        faults.dropAtBlock = *block;
    }
    return block.has_value();
}

std::optional<Flood> ParseFlood(std::string_view text)
{
    const auto parts = SplitColons(text);
    if (parts.size() > 2) {
        return std::nullopt;
    }
    const auto at = ParseUint(parts[0]);
    if (!at) {
        return std::nullopt;
    }
    // "500" leaves the byte count empty, which means a flood without a fixed length; "500:0" is
    // refused rather than read as that.
    Flood flood{*at, std::nullopt};
    if (!TakePositive(parts, 1, flood.bytes)) {
        return std::nullopt;
    }
    return flood;
}

std::optional<CtsFlap> ParseCtsFlap(std::string_view text)
{
    const auto parts = SplitColons(text);
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    const auto at = ParseUint(parts[0]);
    const auto period = ParseUint(parts[1]);
    // The start may be 0 but the period may not, since a toggle every 0 ms would have no interval.
    if (!at || !period || *period == 0) {
        return std::nullopt;
    }
    CtsFlap flap{*at, *period, std::nullopt};
    if (!TakePositive(parts, 2, flap.count)) {
        return std::nullopt;
    }
    return flap;
}

std::optional<InfoBlock> ParseInfoBlock(std::string_view text)
{
    InfoBlock block{};
    std::size_t filled = 0;
    // The first digit of a byte waits here for its second; -1 means none is waiting. For "53", 5
    // waits, then 5 * 16 + 3 stores 0x53.
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        const int digit = HexDigit(c);
        // A digit that comes after the block is full is refused here, before it could be written
        // past the end of the array.
        if (digit < 0 || filled == block.size()) {
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            block[filled++] = static_cast<std::uint8_t>(high * 16 + digit);
            high = -1;
        }
    }
    // Too few bytes, or a digit left without its partner, is no block: the text must fill all 19
    // bytes.
    if (filled != block.size() || high >= 0) {
        return std::nullopt;
    }
    return block;
}

std::string DescribeTarget(const ReplyTarget& target)
{
    switch (target.kind) {
        case ReplyKind::Identify:
            return "identify";
        case ReplyKind::Information:
            return "info";
        case ReplyKind::Interface:
            return "interface";
        case ReplyKind::LoaderEntry:
            return "entry";
        case ReplyKind::Header:
            return "header";
        case ReplyKind::Block:
            return "block " + std::to_string(target.block);
        case ReplyKind::End:
            return "end";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks a name.
    return "?";
}

}  // namespace brenvo::sim
