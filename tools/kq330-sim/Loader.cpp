/*
 * Plays the receiving end of a firmware transfer, including scripted faults. Feed cuts the byte
 * stream into frames by their first byte and passes whole ones through HandleFrame to the handler
 * of their kind, which ends in Answer or Drop; Poll deals with a frame that stopped arriving. A
 * header sets up the report and the image, data blocks fill them in sequence, and the end frame
 * compares the sums and closes the transfer. Enter has to come first on a loader start, because it
 * clears the state left by an earlier session.
 */
#include "Loader.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace brenvo::sim {

namespace {

// 0 marks a byte that starts no frame, which Feed skips as noise.
std::size_t FrameLengthFor(std::uint8_t first)
{
    switch (first) {
        case kHeaderStart:
            return kHeaderFrameSize;
        case kDataStart:
            return kDataFrameSize;
        case kEndStart:
            return kEndFrameSize;
        default:
            return 0;
    }
}

std::string Hex16(std::uint16_t value)
{
    // Four hex digits after "0x" and the closing zero take 7 of the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::uint32_t Be16(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint32_t>(high) << 8 | low;
}

}  // namespace

Loader::Loader(const FaultScript& faults, SimLog& log, EventSink onEvent)
    : log_(log),
      onEvent_(std::move(onEvent)),
      headerRetries_(faults.headerRetries),
      refusals_(faults.blockRefusals),
      silentAfterHeader_(faults.silentAfterHeader),
      silentAfterBlock_(faults.silentAfterBlock),
      dropAtBlock_(faults.dropAtBlock),
      dropAtHeader_(faults.dropAtHeader),
      dropAtEnd_(faults.dropAtEnd)
{
}

// The fault counts, the transfer totals, the image and pulled_ are left alone: a fault used up
// before this entry does not fire again, and a cable once pulled stays recorded.
void Loader::Enter()
{
    state_ = State::AwaitHeader;
    silent_ = false;
    dropRequested_ = false;
    open_ = true;
    frame_.clear();
    noise_ = 0;
    lastHeader_.reset();
    headerSeries_ = 0;
    lastBlock_.reset();
    expected_ = 0;
    restartRequested_ = false;
}

std::vector<Reply> Loader::Feed(std::span<const std::uint8_t> bytes, Millis now)
{
    std::vector<Reply> replies;
    for (const auto byte : bytes) {
        // The start byte is looked at just here, between frames; inside a frame a 0x01 or 0x03 is
        // plain payload. A frame may be spread over several calls, since frame_ and its length
        // outlive the call.
        if (frame_.empty()) {
            frameLength_ = FrameLengthFor(byte);
            if (frameLength_ == 0) {
                ++noise_;
                continue;
            }
            FlushNoise();
        }
        frame_.push_back(byte);
        lastByteAt_ = now;
        if (frame_.size() == frameLength_) {
            if (auto reply = HandleFrame()) {
                replies.push_back(std::move(*reply));
            }
            frame_.clear();
        }
    }
    // Noise at the end of the input is logged now instead of waiting for a next frame that may not
    // come.
    FlushNoise();
    return replies;
}

std::vector<Reply> Loader::Poll(Millis now)
{
    std::vector<Reply> replies;
    if (frame_.empty() || platform::Elapsed(lastByteAt_, now) <= kStaleFrameMs) {
        return replies;
    }
    // Taken before the frame is cleared, as the choice of answer below depends on it.
    const std::uint8_t kind = frame_[0];
    log_.Line("loader: incomplete frame given up after " + std::to_string(kStaleFrameMs) +
              " ms of silence (" + std::to_string(frame_.size()) + " of " +
              std::to_string(frameLength_) + " bytes: " + HexPreview(frame_) + ")");
    frame_.clear();
    // A header or data frame cut short is asked for again; the host does not look at the
    // answer to an end frame, so a torn one is simply forgotten.
    if (kind == kHeaderStart) {
        if (auto reply = Answer({ReplyKind::Header, 0}, kRefuseResend)) {
            replies.push_back(std::move(*reply));
        }
    } else if (kind == kDataStart && state_ == State::Data) {
        // The refusal is filed under the block the loader waits for, not under a number read from
        // the torn frame, which may have been cut off before it.
        if (auto reply = Answer({ReplyKind::Block, expected_}, kRefuseResend)) {
            replies.push_back(std::move(*reply));
        }
    }
    return replies;
}

std::optional<Millis> Loader::Deadline() const
{
    if (frame_.empty()) {
        return std::nullopt;
    }
    // One past the limit, because Poll still waits at exactly kStaleFrameMs: a last byte at 5000
    // gives 6001.
    return static_cast<Millis>(lastByteAt_ + kStaleFrameMs + 1);
}

void Loader::DiscardPartial()
{
    if (!frame_.empty()) {
        log_.Line("loader: purge drops " + std::to_string(frame_.size()) +
                  " bytes of an unfinished frame");
        frame_.clear();
    }
}

bool Loader::TakeDropRequest()
{
    return std::exchange(dropRequested_, false);
}

void Loader::FlushNoise()
{
    if (noise_ > 0) {
        log_.Line("loader: ignored " + std::to_string(noise_) + " bytes that start no frame");
        noise_ = 0;
    }
}

// Returning nullopt lets a handler leave with "return Drop(...)" and send no answer. The request
// waits in dropRequested_ until TakeDropRequest fetches and clears it, while pulled_ stays set.
std::nullopt_t Loader::Drop(std::string_view frame)
{
    dropRequested_ = true;
    pulled_ = true;
    log_.Line("fault: the cable comes off at " + std::string(frame));
    return std::nullopt;
}

// A refusal of 0 means acknowledge. Silence is checked first, so once it has begun even an abort
// goes unsent until Enter lifts it.
std::optional<Reply> Loader::Answer(const ReplyTarget& target, std::uint8_t refusal)
{
    if (silent_) {
        // A loader that answers nothing more takes no part in the transfer any more.
        open_ = false;
        log_.Line("loader: silent, " + DescribeTarget(target) + " gets no answer");
        return std::nullopt;
    }
    if (refusal == kRefuseAbort) {
        open_ = false;
    }
    Reply reply;
    reply.target = target;
    if (refusal == 0) {
        reply.bytes.assign(kReplyAck.begin(), kReplyAck.end());
    } else {
        reply.bytes = {kRefusal, refusal};
    }
    return reply;
}

std::optional<Reply> Loader::HandleFrame()
{
    switch (frame_[0]) {
        case kHeaderStart:
            return HandleHeader();
        case kDataStart:
            // Any other frame breaks a run of headers, so the same header sent later counts as new
            // and not as a resend.
            headerSeries_ = 0;
            return HandleData();
        default:
            headerSeries_ = 0;
            return HandleEnd();
    }
}

std::optional<Reply> Loader::HandleHeader()
{
    std::array<std::uint8_t, kHeaderFrameSize> header{};
    std::copy(frame_.begin(), frame_.end(), header.begin());
    const std::uint32_t count = Be16(header[1], header[2]);
    const auto sum = static_cast<std::uint16_t>(Be16(header[3], header[4]));
    log_.Line("rx header: " + std::to_string(count) + " blocks, sum " + Hex16(sum));
    // The drop comes before the series is counted: a header lost with the cable is not the first
    // of a run.
    if (std::exchange(dropAtHeader_, false)) {
        return Drop("the header");
    }

    headerSeries_ = (lastHeader_ == header) ? headerSeries_ + 1 : 1;
    lastHeader_ = header;
    const ReplyTarget target{ReplyKind::Header, 0};

    if (silentAfterHeader_) {
        silentAfterHeader_ = false;
        silent_ = true;
        log_.Line("fault: the loader falls silent after the header");
        // silent_ is already set, so this sends nothing. No transfer is set up either; the state
        // stays as it was.
        return Answer(target, 0);
    }
    if (count == 0) {
        log_.Line("loader: a header of no blocks cannot be loaded");
        return Answer(target, kRefuseAbort);
    }
    if (headerRetries_ > 0) {
        --headerRetries_;
        log_.Line("fault: header refused with 15 02 (" + std::to_string(headerRetries_) +
                  " more to come)");
        return Answer(target, kRefuseResend);
    }

    report_ = TransferReport{};
    report_.headerSeen = true;
    report_.blockCount = count;
    report_.headerSum = sum;
    // Refused headers count too: after two refusals of the same header, the third has a series of
    // 3 and reports 2 resends.
    report_.headerResends = headerSeries_ - 1;
    // Filled with 0xFF up front, so blocks that do not arrive still take part in the image sum.
    // The 16-bit count bounds the size at 65535 blocks of 1020 bytes.
    image_.assign(static_cast<std::size_t>(count) * kBlockPayload, 0xFF);
    stored_.assign(count, false);
    lastBlock_.reset();
    expected_ = 0;
    restartRequested_ = false;
    state_ = State::Data;
    return Answer(target, 0);
}

std::optional<Reply> Loader::HandleData()
{
    const std::uint32_t block = Be16(frame_[1], frame_[2]);
    const ReplyTarget target{ReplyKind::Block, block};
    unsigned sum = 0;
    for (const auto byte : frame_) {
        sum += byte;
    }
    // The whole frame, start byte and last byte included, must sum to 0 modulo 256: if the first
    // 1023 bytes sum to 0x1234, the last has to be 0xCC. The check precedes any use of the block
    // number, so a damaged frame moves no state.
    if ((sum & 0xFFu) != 0) {
        log_.Line("rx block " + std::to_string(block) + ": checksum wrong (" + HexPreview(frame_) +
                  ")");
        return Answer(target, kRefuseChecksum);
    }
    log_.Line("rx block " + std::to_string(block) + ": " + HexPreview(frame_));
    if (state_ != State::Data) {
        log_.Line("loader: a data block before any header");
        return Answer(target, kRefuseAbort);
    }
    if (dropAtBlock_ == block) {
        dropAtBlock_.reset();
        return Drop("block " + std::to_string(block));
    }
    if (silentAfterBlock_ == block) {
        silentAfterBlock_.reset();
        silent_ = true;
        log_.Line("fault: the loader falls silent at block " + std::to_string(block));
        return Answer(target, 0);
    }

    // Asked for before, so tested first: if block 0 itself was refused with a restart, lastBlock_
    // is 0 and its return would otherwise count as a resend.
    if (block == 0 && restartRequested_) {
        ++report_.restarts;
        restartRequested_ = false;
        expected_ = 0;
    } else if (block == 0 && lastBlock_.has_value() && *lastBlock_ != 0) {
        log_.Line("loader: the host starts again from block 0");
        ++report_.restarts;
        expected_ = 0;
    } else if (lastBlock_ == block) {
        ++report_.resends;
    }
    lastBlock_ = block;

    // The block before the expected one is taken too, for a host that missed the answer and sends
    // again. With 5 expected, 5 and 4 pass while 6 asks for a restart.
    const bool inSequence =
        block < report_.blockCount &&
        (block == expected_ || static_cast<std::uint64_t>(block) + 1 == expected_);
    if (!inSequence) {
        log_.Line("loader: block " + std::to_string(block) + " out of sequence (expected " +
                  std::to_string(expected_) + " of " + std::to_string(report_.blockCount) +
                  "), asking for a restart");
        restartRequested_ = true;
        expected_ = 0;
        return Answer(target, kRefuseRestart);
    }

    // Several entries may name one block; they are used up in the order given. This runs after the
    // sequence check, so a block out of sequence does not spend a scripted refusal.
    const auto refusal = std::find_if(refusals_.begin(), refusals_.end(), [&](const auto& r) {
        return r.block == block && r.times > 0;
    });
    if (refusal != refusals_.end()) {
        --refusal->times;
        const std::uint8_t code = refusal->code;
        log_.Line("fault: block " + std::to_string(block) + " refused with 15 0" +
                  std::to_string(code));
        if (code == kRefuseRestart) {
            restartRequested_ = true;
            expected_ = 0;
        } else if (code == kRefuseAbort) {
            state_ = State::AwaitHeader;
        }
        // With codes 1 and 2 neither the image nor expected_ has moved, so the same block sent
        // again is in sequence.
        return Answer(target, code);
    }

    std::copy(frame_.begin() + 3, frame_.begin() + 3 + kBlockPayload,
              image_.begin() + static_cast<std::ptrdiff_t>(block * kBlockPayload));
    // A block sent again overwrites its place but is counted once, which keeps blocksStored
    // comparable with blockCount after resends and restarts.
    if (!stored_[block]) {
        stored_[block] = true;
        ++report_.blocksStored;
    }
    if (block == expected_) {
        ++expected_;
    }
    return Answer(target, 0);
}

std::optional<Reply> Loader::HandleEnd()
{
    const ReplyTarget target{ReplyKind::End, 0};
    log_.Line("rx end: " + HexPreview(frame_));
    if (std::exchange(dropAtEnd_, false)) {
        return Drop("the end frame");
    }
    if (frame_[1] != 0 || frame_[2] != 0) {
        log_.Line("loader: not an end frame");
        return Answer(target, kRefuseResend);
    }
    if (state_ != State::Data) {
        log_.Line("loader: an end frame without a transfer");
        return Answer(target, kRefuseAbort);
    }
    // Only the low 16 bits count, so wrapping in a large image does no harm. Two blocks of 0xFF
    // sum to 520200, which leaves 0xF008.
    unsigned sum = 0;
    for (const auto byte : image_) {
        sum += byte;
    }
    report_.ended = true;
    ++transfersEnded_;
    report_.imageSum = static_cast<std::uint16_t>(sum);
    report_.checked =
        report_.blocksStored == report_.blockCount && report_.imageSum == report_.headerSum;
    transfersChecked_ += report_.checked ? 1 : 0;
    // Closed before onEvent_ runs, so a listener that asks sees the finished report and no open
    // transfer. A second end frame then gets 15 04.
    state_ = State::AwaitHeader;
    open_ = false;
    std::string outcome = "update complete: " + std::to_string(report_.blocksStored) + "/" +
                          std::to_string(report_.blockCount) + " blocks, sum " +
                          Hex16(report_.imageSum) + " (header " + Hex16(report_.headerSum) + "), ";
    outcome += report_.checked ? "image checked" : "image FAILED its check";
    log_.Line(outcome);
    onEvent_(outcome);
    return Answer(target, report_.checked ? 0 : kRefuseAbort);
}

}  // namespace brenvo::sim
