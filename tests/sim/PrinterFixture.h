#pragma once
// A printer on a virtual clock with a scripted host in front of it: the host writes a frame and
// collects what the printer sends over the next milliseconds, as the serial link would.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PrinterModel.h"
#include "ScriptedHost.h"
#include "SimLog.h"
#include "platform/Clock.h"

namespace brenvo::sim::test {

// Step of the scripted host's polling: fine enough to see a 300 ms pause inside a reply.
inline constexpr Millis kStepMs = 10;
// How long the scripted host listens after a frame unless a test says otherwise.
inline constexpr Millis kListenMs = 100;

class SimPrinterFixture : public ::testing::Test {
protected:
    PrinterModel& Start()
    {
        printer = std::make_unique<PrinterModel>(
            profile, faults, clock, log,
            [this](std::string_view text) { events.emplace_back(text); });
        return *printer;
    }

    // Each output with the time it came at (ms after the call).
    std::vector<std::pair<Millis, Bytes>> Timeline(Millis ms)
    {
        std::vector<std::pair<Millis, Bytes>> out;
        for (Millis t = 0;; t += kStepMs) {
            printer->Poll();
            if (auto bytes = printer->TakeOutput(); !bytes.empty()) {
                out.emplace_back(t, std::move(bytes));
            }
            if (everyStep) {
                everyStep();
            }
            if (t >= ms) {
                return out;
            }
            clock.Advance(kStepMs);
        }
    }

    Bytes Collect(Millis ms = kListenMs)
    {
        Bytes all;
        for (auto& [at, bytes] : Timeline(ms)) {
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }

    Bytes Exchange(const Bytes& frame, Millis ms = kListenMs)
    {
        printer->Receive(frame);
        return Collect(ms);
    }

    // Loader entry at the firmware's speed, then the host follows to the loader's speed.
    void EnterLoader()
    {
        ASSERT_EQ(Exchange(LoaderEntryFrame(profile.infoBlock)), kAck);
        ASSERT_TRUE(printer->InLoader());
        printer->SetLineSpeed(printer->ListeningBaud());
    }

    // Header and every block, each expected to be acknowledged; then the end frame's answer.
    Bytes SendImage(const PaddedImage& image)
    {
        EXPECT_EQ(Exchange(HeaderFrame(image.blocks, image.sum)), kAck);
        for (std::uint16_t b = 0; b < image.blocks; ++b) {
            EXPECT_EQ(Exchange(DataFrame(image, b)), kAck) << "block " << b;
        }
        return Exchange(EndFrame());
    }

    // Starts just short of the counter's wrap, so every schedule crosses it.
    platform::VirtualClock clock{0xFFFFFF00u};
    SimLog log{clock, nullptr};
    PrinterProfile profile;
    FaultScript faults;
    std::vector<std::string> events;
    std::unique_ptr<PrinterModel> printer;
    // Runs after the printer at every step, as whatever else the server does once a turn.
    std::function<void()> everyStep;
};

inline const Bytes kIdentify = {0x1B, 0xC3};
inline const Bytes kInformation = {0x1B, 0xC7};
inline const Bytes kInterface = {0x1B, 0xE5};

}  // namespace brenvo::sim::test
