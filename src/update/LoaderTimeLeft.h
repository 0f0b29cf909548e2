#pragma once
// How long a printer in its loader still needs, as its update stands: what a technician who asks
// the program to stop is told, in either face.
//
// Thread contract: fed on the update's thread, read from any thread (a signal's, the window's).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Clock.h"

namespace brenvo::update {

class LoaderTimeLeft {
public:
    explicit LoaderTimeLeft(platform::Clock& clock) : clock_(clock) {}

    // The milestones of one update, from its loader entry on.
    void LoaderEntered(std::size_t imageLength);
    void TransferStarted(std::uint16_t blockCount);
    void BlockStarting(std::uint16_t block);
    void BlocksDone();

    // Before any block has gone: what the loader's start-up and the transfer's floor leave of
    // their time since the entry. Once blocks go: the rest at the rate so far. 0 before the
    // loader entry and once the blocks are done.
    platform::Millis Left();

private:
    platform::Clock& clock_;
    std::mutex lock_;
    std::optional<platform::Millis> entered_;
    std::size_t imageLength_ = 0;
    std::optional<platform::Millis> started_;  // the transfer's start
    std::uint16_t blocks_ = 0;
    std::uint16_t sent_ = 0;
    bool done_ = false;
};

}  // namespace brenvo::update
