// The simulated printer's side of the line: its firmware's command parser, the loader-entry
// frame and the loader's frame parser, fed whatever a host might send, in any pieces, at any
// speed, with time passing, purges and power switching in between, under a fault script.
//
// Input: a fault script, then a series of steps: raw bytes, or one of the frames a host sends
// (built right, or with its checksum spoilt, and perhaps cut in two with a pause between),
// a change of line speed, time passing, a purge, power off or on.
// Holds: no crash; the loader's report stays consistent (no more blocks stored than announced,
// an image the size the header gave, a check only at an end frame); a printer that is off
// sends nothing and is in no loader; what is due is always sent within the time it says.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "PrinterModel.h"
#include "SimConfig.h"
#include "SimLog.h"
#include "platform/Clock.h"

namespace {

using namespace brenvo::sim;
using brenvo::fuzz::FuzzInput;

FaultScript Faults(FuzzInput& input)
{
    FaultScript faults;
    const std::uint8_t flags = input.Byte();
    faults.silentFirstIdentify = (flags & 0x01) != 0;
    faults.noInformationReply = (flags & 0x02) != 0;
    faults.headerRetries = (flags >> 2) & 0x03;
    if ((flags & 0x10) != 0) {
        faults.blockRefusals.push_back({static_cast<std::uint32_t>(input.Below(4)),
                                        static_cast<std::uint8_t>(1 + input.Below(3)),
                                        static_cast<std::uint32_t>(1 + input.Below(2))});
    }
    if ((flags & 0x20) != 0) {
        const ReplyFault fault{
            {static_cast<ReplyKind>(input.Below(6)), static_cast<std::uint32_t>(input.Below(3))},
            static_cast<std::uint32_t>(1 + input.Below(2))};
        (input.Flag() ? faults.garbageReplies : faults.splitReplies).push_back(fault);
    }
    if ((flags & 0x40) != 0) {
        faults.dropAtBlock = static_cast<std::uint32_t>(input.Below(4));
    }
    if ((flags & 0x80) != 0) {
        faults.powerOffAt.push_back(static_cast<Millis>(input.Below(20000)));
        faults.powerOnAt.push_back(static_cast<Millis>(input.Below(20000)));
    }
    return faults;
}

Bytes DataFrame(std::uint16_t block, std::uint8_t seed, bool spoilt)
{
    Bytes frame(kDataFrameSize);
    frame[0] = kDataStart;
    frame[1] = static_cast<std::uint8_t>(block >> 8);
    frame[2] = static_cast<std::uint8_t>(block);
    std::uint8_t sum = static_cast<std::uint8_t>(frame[0] + frame[1] + frame[2]);
    for (std::size_t i = 3; i < kDataFrameSize - 1; ++i) {
        frame[i] = static_cast<std::uint8_t>(seed + i);
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    frame.back() = static_cast<std::uint8_t>(-sum + (spoilt ? 1 : 0));
    return frame;
}

void CheckState(PrinterModel& printer)
{
    const TransferReport& report = printer.Report();
    FUZZ_CHECK(report.blocksStored <= report.blockCount);
    FUZZ_CHECK(!report.checked || report.ended);
    if (report.headerSeen) {
        FUZZ_CHECK(printer.Image().size() == std::size_t{report.blockCount} * kBlockPayload);
    }
    FUZZ_CHECK(printer.Cts() == printer.PoweredOn());
    if (!printer.PoweredOn()) {
        FUZZ_CHECK(!printer.InLoader() && !printer.HasPendingOutput());
    }
}

// Lets `ms` pass in steps, polling as the server does, and checks that what is due goes out.
void Pass(brenvo::platform::VirtualClock& clock, PrinterModel& printer, Millis ms)
{
    for (Millis passed = 0; passed <= ms;) {
        printer.Poll();
        (void)printer.TakeOutput();
        (void)printer.TakeDropRequest();
        CheckState(printer);
        const auto due = printer.NextDueIn();
        // Something that is due now was handled by the poll above.
        FUZZ_CHECK(!due || *due > 0);
        const Millis step = due ? std::clamp<Millis>(*due, 1, 500) : 500;
        clock.Advance(step);
        passed += step;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    PrinterProfile profile;
    profile.interfaceByte = input.Flag() ? '2' : '1';
    profile.poweredAtStart = input.Below(7) != 0;
    profile.replyDelayMs = static_cast<Millis>(input.Below(3)) * 100;
    profile.updatedVersion = "01.21.04";
    const FaultScript faults = Faults(input);

    brenvo::platform::VirtualClock clock(static_cast<Millis>(input.Word()) << 16);
    SimLog log(clock, nullptr);
    PrinterModel printer(profile, faults, clock, log);

    for (int step = 0; step < 200 && !input.Empty(); ++step) {
        const std::uint8_t op = input.Byte();
        switch (op % 14) {
            case 0:
                printer.Receive(input.Take(1 + input.Below(63)));
                break;
            case 1:
                printer.Receive(Bytes{0x1B, 0xC3});
                break;
            case 2:
                printer.Receive(Bytes{0x1B, 0xC7});
                break;
            case 3:
                printer.Receive(Bytes{0x1B, 0xE5});
                break;
            case 4: {
                Bytes frame = {0x1C, 0x4D, 0xC7};
                frame.insert(frame.end(), profile.infoBlock.begin(), profile.infoBlock.end());
                std::uint8_t x = 0;
                for (const std::uint8_t byte : frame) {
                    x ^= byte;
                }
                frame.push_back(static_cast<std::uint8_t>(x ^ (op >> 7)));
                printer.Receive(frame);
                break;
            }
            case 5:
                printer.SetLineSpeed(printer.ListeningBaud());
                break;
            case 6: {
                static constexpr std::uint32_t kSpeeds[] = {9600, 57600, 115200, 1200};
                printer.SetLineSpeed(kSpeeds[input.Below(3)]);
                break;
            }
            case 7: {
                // Up to 1023 blocks: a header of the 16-bit most makes the loader set up 66 MB,
                // which costs a run a second and adds nothing that a thousand blocks do not.
                const auto blocks = static_cast<std::uint16_t>(
                    (op & 0x80) != 0 ? input.Word() & 0x3FF : input.Below(5));
                const std::uint16_t sum = input.Word();
                printer.Receive(Bytes{kHeaderStart, static_cast<std::uint8_t>(blocks >> 8),
                                      static_cast<std::uint8_t>(blocks),
                                      static_cast<std::uint8_t>(sum >> 8),
                                      static_cast<std::uint8_t>(sum)});
                break;
            }
            case 8: {
                const auto block = static_cast<std::uint16_t>(input.Below(5));
                const Bytes frame = DataFrame(block, input.Byte(), (op & 0x80) != 0);
                // Now and then the frame comes in two pieces with a pause between.
                const std::size_t cut = (op & 0x40) != 0 ? input.Below(kDataFrameSize) : 0;
                if (cut > 0) {
                    printer.Receive(std::span(frame).first(cut));
                    Pass(clock, printer, static_cast<Millis>(input.Below(1500)));
                }
                printer.Receive(std::span(frame).subspan(cut));
                break;
            }
            case 9:
                printer.Receive(Bytes{kEndStart, 0x00, 0x00});
                break;
            case 10:
                Pass(clock, printer, static_cast<Millis>(input.Below(3000)));
                break;
            case 11:
                printer.Purge();
                break;
            case 12:
                if ((op & 0x80) != 0) {
                    printer.PowerOff();
                } else {
                    printer.PowerOn();
                }
                break;
            default:
                printer.SetLineFormatOk((op & 0x80) == 0);
                break;
        }
        CheckState(printer);
        Pass(clock, printer, 20);
    }
    // Whatever it was doing, the printer has said all it had to say within a minute.
    Pass(clock, printer, 60000);
    FUZZ_CHECK(!printer.HasPendingOutput());
    return 0;
}
