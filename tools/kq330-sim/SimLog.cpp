#include "SimLog.h"

#include <cstdio>
#include <utility>

#include "platform/SafeText.h"

namespace brenvo::sim {

namespace {
// A data frame is 1024 bytes; its number and its checksum sit at the ends, so the ends are what
// a reader of the log needs.
constexpr std::size_t kPreviewWhole = 32;
constexpr std::size_t kPreviewHead = 12;
constexpr std::size_t kPreviewTail = 4;

// By a table rather than a formatted print: the log writes a preview of every frame, and a client
// that floods the printer has it write tens of thousands.
void AppendHex(std::string& out, std::uint8_t byte)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    const char text[] = {' ', kDigits[byte >> 4], kDigits[byte & 0x0F]};
    // A space only between two bytes.
    const std::size_t skip = out.empty() ? 1 : 0;
    out.append(text + skip, sizeof text - skip);
}
}  // namespace

SimLog::SimLog(platform::Clock& clock, std::ostream* out)
    : clock_(clock), start_(clock.TickCount()), out_(out)
{
}

platform::Millis SimLog::Now()
{
    return platform::Elapsed(start_, clock_.TickCount());
}

void SimLog::Line(std::string_view text)
{
    if (out_ == nullptr) {
        return;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9u ms] ", static_cast<unsigned>(Now()));
    const std::lock_guard lock(mutex_);
    // A line may carry what a client sent (its signature, say): it is read on a terminal.
    *out_ << stamp << platform::TerminalSafe(tag_ + std::string(text)) << '\n';
    out_->flush();
}

void SimLog::SetTag(std::string tag)
{
    const std::lock_guard lock(mutex_);
    tag_ = std::move(tag);
}

std::string SimLog::Tag()
{
    const std::lock_guard lock(mutex_);
    return tag_;
}

std::string HexPreview(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(3 * kPreviewWhole + 16);
    if (bytes.size() <= kPreviewWhole) {
        for (const auto byte : bytes) {
            AppendHex(out, byte);
        }
        return out;
    }
    for (std::size_t i = 0; i < kPreviewHead; ++i) {
        AppendHex(out, bytes[i]);
    }
    out += " ..";
    for (std::size_t i = bytes.size() - kPreviewTail; i < bytes.size(); ++i) {
        AppendHex(out, bytes[i]);
    }
    out += " (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace brenvo::sim
