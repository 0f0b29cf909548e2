// The simulator's command line and its fault options, against any arguments.
//
// Input: the arguments, separated by NUL bytes.
// Holds: no crash and no exit; a refused command line comes back as false with a message, an
// accepted one as true without one; and each small parser that the options use either refuses
// a piece of text or gives a value that is within its range. The whole input read as a queue
// file's text too: refused with a message that names a line, or taken as printers that come on
// switched on and are switched off and on after an update.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "Options.h"
#include "Queue.h"
#include "SimConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace brenvo::sim;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    std::size_t begin = 0;
    while (begin <= text.size() && args.size() < 64) {
        std::size_t end = text.find('\0', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        args.emplace_back(text.data() + begin, end - begin);
        begin = end + 1;
    }

    SimOptions options;
    std::string error;
    const bool accepted = ParseOptions(args, options, error);
    FUZZ_CHECK(accepted == error.empty());
    if (accepted) {
        for (const BlockRefusal& refusal : options.faults.blockRefusals) {
            FUZZ_CHECK(refusal.code >= 1 && refusal.code <= 4);
        }
    }

    for (const std::string_view arg : args) {
        if (const auto fault = ParseReplyFault(arg)) {
            (void)DescribeTarget(fault->target);
        }
        if (const auto refusal = ParseBlockRefusal(arg)) {
            FUZZ_CHECK(refusal->code >= 1 && refusal->code <= 4);
        }
        if (const auto number = ParseUint(arg)) {
            FUZZ_CHECK(ParseUint(std::to_string(*number)) == number);
        }
        (void)ParseInfoBlock(arg);
    }

    std::vector<QueuedPrinter> printers;
    std::string queueError;
    const bool queued = ParseQueueText(text, "queue", SimOptions{}, printers, queueError);
    FUZZ_CHECK(queued != queueError.starts_with("queue line "));
    for (const QueuedPrinter& printer : printers) {
        FUZZ_CHECK(printer.profile.poweredAtStart);
        FUZZ_CHECK(printer.faults.powerCycleAfterUpdate.has_value());
        FUZZ_CHECK(printer.options.size() <= kQueueLineLimit);
    }
    return 0;
}
