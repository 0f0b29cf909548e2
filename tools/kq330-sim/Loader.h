#pragma once
// The printer's loader: it takes the firmware image as a byte stream of header, data and end
// frames, checks each one and answers it with a two-byte code, as a stop-and-wait receiver.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "SimConfig.h"
#include "SimLog.h"

namespace brenvo::sim {

inline constexpr std::size_t kHeaderFrameSize = 5;
inline constexpr std::size_t kDataFrameSize = 1024;
inline constexpr std::size_t kEndFrameSize = 3;
inline constexpr std::size_t kBlockPayload = 1020;

inline constexpr std::uint8_t kHeaderStart = 0x02;
inline constexpr std::uint8_t kDataStart = 0x01;
inline constexpr std::uint8_t kEndStart = 0x03;

inline constexpr std::array<std::uint8_t, 2> kReplyAck = {0x06, 0x00};
// Refusal codes 15 01 to 15 04: what the loader answers for each fault it finds.
inline constexpr std::uint8_t kRefusal = 0x15;
inline constexpr std::uint8_t kRefuseChecksum = 0x01;  // a data frame that does not sum to 0
inline constexpr std::uint8_t kRefuseResend = 0x02;    // a frame that came in incomplete
inline constexpr std::uint8_t kRefuseRestart = 0x03;   // a block out of sequence
inline constexpr std::uint8_t kRefuseAbort = 0x04;     // nothing sensible can follow

// A frame that stops arriving half-way is given up after this much silence. Far above any gap
// inside a frame the host writes in one go (even over a loaded loopback connection), and far
// below the host's 6 s reply wait, so the host still gets a refusal and resends in time.
inline constexpr Millis kStaleFrameMs = 1000;

struct Reply {
    Bytes bytes;
    ReplyTarget target;
};

struct TransferReport {
    bool headerSeen = false;
    std::uint32_t blockCount = 0;
    std::uint16_t headerSum = 0;
    std::uint32_t blocksStored = 0;  // distinct blocks received intact
    std::uint32_t resends = 0;       // data frames that repeated the one before
    std::uint32_t headerResends = 0;
    std::uint32_t restarts = 0;  // returns to block 0 in the middle of a transfer
    bool ended = false;          // the end frame arrived
    bool checked = false;        // ...with every block there and the header's sum right
    std::uint16_t imageSum = 0;  // over the padded image as stored, when it ended
};

class Loader {
public:
    using EventSink = std::function<void(std::string_view)>;

    // The fault script is copied: the loader uses up its counts as the faults fire.
    Loader(const FaultScript& faults, SimLog& log, EventSink onEvent);

    // The printer starts its loader: it waits for a header; a silence fault that fired before
    // is over, and the report of the last transfer stays until a new header arrives.
    void Enter();

    std::vector<Reply> Feed(std::span<const std::uint8_t> bytes, Millis now);
    // Gives up a frame that stopped arriving half-way (see kStaleFrameMs).
    std::vector<Reply> Poll(Millis now);
    // When Poll has something to do, if anything.
    std::optional<Millis> Deadline() const;

    // The host purged the line: the rest of a frame in progress is not coming.
    void DiscardPartial();
    // True once after a frame made the cable come off (fault script).
    bool TakeDropRequest();
    // The cable came off during a transfer at some time since the printer was plugged.
    bool CablePulled() const { return pulled_; }
    // The host has a transfer under way that the loader still takes part in: from the entry on
    // (the host's start-up pause, a restart's pause) until the end frame, an abort (15 04) or the
    // loader falling silent.
    bool TransferOpen() const { return open_; }

    const TransferReport& Report() const { return report_; }
    std::uint32_t TransfersEnded() const { return transfersEnded_; }
    // How many of those came with every block there and the header's sum right.
    std::uint32_t TransfersChecked() const { return transfersChecked_; }
    // The padded image as received; blocks that never arrived read as 0xFF (erased flash).
    const Bytes& Image() const { return image_; }

private:
    enum class State { AwaitHeader, Data };

    std::optional<Reply> HandleFrame();
    std::optional<Reply> HandleHeader();
    std::optional<Reply> HandleData();
    std::optional<Reply> HandleEnd();
    std::optional<Reply> Answer(const ReplyTarget& target, std::uint8_t refusal);
    void FlushNoise();
    // The cable comes off as this frame arrives: it is lost, and nothing answers it.
    std::nullopt_t Drop(std::string_view frame);

    SimLog& log_;
    EventSink onEvent_;

    // What is left of the fault script.
    std::uint32_t headerRetries_;
    std::vector<BlockRefusal> refusals_;
    bool silentAfterHeader_;
    std::optional<std::uint32_t> silentAfterBlock_;
    std::optional<std::uint32_t> dropAtBlock_;
    bool dropAtHeader_;
    bool dropAtEnd_;

    State state_ = State::AwaitHeader;
    bool silent_ = false;
    bool dropRequested_ = false;
    bool pulled_ = false;
    bool open_ = false;
    Bytes frame_;
    std::size_t frameLength_ = 0;
    Millis lastByteAt_ = 0;
    std::size_t noise_ = 0;

    std::optional<std::array<std::uint8_t, kHeaderFrameSize>> lastHeader_;
    std::uint32_t headerSeries_ = 0;  // identical header frames in a row
    std::optional<std::uint32_t> lastBlock_;
    std::uint32_t expected_ = 0;
    bool restartRequested_ = false;

    TransferReport report_;
    std::uint32_t transfersEnded_ = 0;
    std::uint32_t transfersChecked_ = 0;
    Bytes image_;
    std::vector<bool> stored_;
};

}  // namespace brenvo::sim
