#include "SimConfig.h"

#include <charconv>

namespace brenvo::sim {

namespace {

std::vector<std::string_view> SplitColons(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto colon = text.find(':');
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
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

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
    if (parts.size() > next + 1) {
        return std::nullopt;
    }
    if (parts.size() == next + 1) {
        const auto times = ParseUint(parts[next]);
        if (!times || *times == 0) {
            return std::nullopt;
        }
        fault.times = *times;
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
    if (!block || !code || *code < 1 || *code > 4) {
        return std::nullopt;
    }
    BlockRefusal refusal{*block, static_cast<std::uint8_t>(*code), 1};
    if (parts.size() == 3) {
        const auto times = ParseUint(parts[2]);
        if (!times || *times == 0) {
            return std::nullopt;
        }
        refusal.times = *times;
    }
    return refusal;
}

std::optional<InfoBlock> ParseInfoBlock(std::string_view text)
{
    InfoBlock block{};
    std::size_t filled = 0;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        const int digit = HexDigit(c);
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
    return "?";
}

}  // namespace brenvo::sim
