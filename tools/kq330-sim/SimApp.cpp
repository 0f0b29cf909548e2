/*
 * Runs the simulated printer as one program: RunSimulator builds the log, the printer model and
 * the server, then gives the calling thread to the server until a quit command or the stop test
 * ends it. The stop test, asked once a turn, also does the work between turns: it ticks the
 * technician of a queue and saves the image when a transfer ends. Afterwards the printer's last
 * transfer, or the technician's own account of the queue, becomes the closing lines and the exit
 * status.
 */
#include "SimApp.h"

#include <cstdio>
#include <fstream>
#include <optional>

#include "Rfc2217Server.h"
#include "SimLog.h"
#include "Technician.h"
#include "platform/Clock.h"
#include "platform/SafeText.h"

namespace brenvo::sim {

namespace {

// Keeps the low 16 bits, so 0x12345 prints as 0x2345. The mask also bounds the text to six
// characters and the terminating zero, which fit the buffer of eight.
std::string Hex16(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

bool SaveImage(const std::string& path, const Bytes& image, std::ostream& err)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The stream API writes chars; the image is bytes of the same size.
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // Closing before the test pushes out what is still buffered, so a disk that fills up at the
    // last write counts as a failure. A file that never opened ends in the same test, since
    // writing to it does nothing.
    file.close();
    if (!file) {
        err << "kq330-sim: cannot write the image to " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace

std::string SummaryLine(const PrinterModel& printer)
{
    if (!printer.Report().headerSeen) {
        return printer.LoaderEverEntered() ? "summary: loader entered, no transfer announced"
                                           : "summary: no transfer (loader never entered)";
    }
    return "summary: " + TransferWords(printer);
}

std::string TransferWords(const PrinterModel& printer)
{
    const TransferReport& report = printer.Report();
    // The sum runs over the whole image in an unsigned, and only Hex16 cuts it to 16 bits. The
    // line puts it beside the header's sum for comparison; the verdict at the end of the line
    // comes from the report, not from these two numbers.
    unsigned sum = 0;
    for (const auto byte : printer.Image()) {
        sum += byte;
    }
    std::string line =
        "blocks " + std::to_string(report.blocksStored) + "/" + std::to_string(report.blockCount) +
        ", resends " + std::to_string(report.resends) + ", header resends " +
        std::to_string(report.headerResends) + ", restarts " + std::to_string(report.restarts) +
        ", sum " + Hex16(sum) + " (header " + Hex16(report.headerSum) + "), ";
    if (!report.ended) {
        line += "transfer unfinished, image not checked";
    } else {
        line += report.checked ? "image checked" : "image FAILED its check";
    }
    return line;
}

int ExitStatusFor(const SimOptions& options, const PrinterModel& printer)
{
    // With no update expected the test turns round: a loader that was never entered is the
    // success, and entering it is the failure even if nothing was transferred after that.
    if (options.noUpdateExpected) {
        return printer.LoaderEverEntered() ? kExitUnexpectedUpdate : kExitUpdateChecked;
    }
    const TransferReport& report = printer.Report();
    // A transfer that stored blocks but never ended counts as no update, not as a bad image,
    // because its image was not checked.
    if (!report.ended) {
        return kExitNoUpdate;
    }
    return report.checked ? kExitUpdateChecked : kExitImageBad;
}

int RunSimulator(const SimOptions& options, std::ostream& out, std::ostream& err,
                 const std::vector<int>& controlFds)
{
    platform::SystemClock clock;
    std::ofstream logFile;
    // The log gets a pointer to this stream, so `logFile` is declared before the log and outlives
    // it.
    std::ostream* logOut = &err;
    if (!options.logFile.empty()) {
        logFile.open(options.logFile, std::ios::trunc);
        if (!logFile) {
            err << "kq330-sim: cannot write the log to " << options.logFile << '\n';
            return kExitFailure;
        }
        logOut = &logFile;
    }
    SimLog log(clock, logOut);
    // The console's lines repeat what a person typed and what the options named.
    // While a printer of a queue is plugged, they name it as the log does.
    const auto say = [&out, &log](std::string_view text) {
        out << platform::TerminalSafe(log.Tag() + std::string(text)) << '\n';
        // Flushed line by line, so a program that waits for the URL through a pipe gets it at
        // once.
        out.flush();
    };

    PrinterModel printer(options.profile, options.faults, clock, log, say);
    Rfc2217Server server(printer, clock, log,
                         {options.port, options.pace, options.refuseAfterClose, options.maxSpeed},
                         say);
    std::string error;
    if (!server.Listen(error)) {
        err << "kq330-sim: cannot listen: " << error << '\n';
        return kExitFailure;
    }
    // The URL can be told only after Listen: with port 0 the number is not known before the socket
    // is bound.
    say(server.Url());
    std::optional<Technician> technician;
    if (options.printers.empty()) {
        say("printer " + options.profile.model + ", firmware " + options.profile.version + " at " +
            std::to_string(options.profile.firmwareBaud) + " bit/s, interface '" +
            std::string(1, static_cast<char>(options.profile.interfaceByte)) + "', power " +
            (printer.PoweredOn() ? "on" : "off"));
    } else {
        say("queue of " + std::to_string(options.printers.size()) + " printers");
        technician.emplace(options.printers, PausesOf(options), options, printer, clock, log, say);
        // The handler holds a reference to `technician`, which is declared after the server and so
        // destroyed before it. It must not be called once this function is returning.
        server.SetCommandHandler(
            [&technician](std::string_view line) { return technician->Command(line); });
    }
    for (const int fd : controlFds) {
        server.AddControlFd(fd);
    }

    std::uint32_t plugsSeen = printer.Plugs();
    std::uint32_t transfersSeen = 0;
    bool saveFailed = false;
    // The order matters: the tick comes first, then the saving, then the reasons to stop, so an
    // image that has just ended is on disk before this turn can end the run.
    const auto stop = [&]() {
        if (technician) {
            technician->Tick(server.ClientConnected());
        }
        // Another printer's transfers count from none.
        if (printer.Plugs() != plugsSeen) {
            plugsSeen = printer.Plugs();
            // Without this, a second printer's first finished transfer would bring the count to 1,
            // equal to the 1 left from the printer before it, and its image would not be saved.
            transfersSeen = 0;
        }
        if (printer.TransfersEnded() != transfersSeen) {
            transfersSeen = printer.TransfersEnded();
            if (!options.saveFile.empty()) {
                // SaveImage stands on the left so that it runs even after an earlier failure, and
                // the old failure is kept: one image that could not be written marks the whole
                // run.
                saveFailed = !SaveImage(options.saveFile, printer.Image(), err) || saveFailed;
            }
        }
        // Waiting for the output to drain lets the printer's last reply reach the client before
        // the server stops. The time limit below does not wait.
        if (options.exitAfterUpdate && transfersSeen > 0 && server.OutputDrained()) {
            return true;
        }
        if (options.exitAfterQueue && technician && technician->Done() && server.OutputDrained()) {
            return true;
        }
        return options.quitAt.has_value() && log.Now() >= *options.quitAt;
    };
    server.Run(stop);

    const TransferReport& report = printer.Report();
    // A transfer that was announced but has not ended was not saved by the stop test, so what
    // arrived of its image is written here.
    if (!options.saveFile.empty() && report.headerSeen && !report.ended) {
        saveFailed = !SaveImage(options.saveFile, printer.Image(), err) || saveFailed;
    }
    if (!technician) {
        say(SummaryLine(printer));
        // A failed save outranks the outcome of the update, here and for a queue.
        return saveFailed ? kExitFailure : ExitStatusFor(options, printer);
    }
    technician->Finish();
    for (const std::string& line : technician->Summary()) {
        say(line);
    }
    return saveFailed ? kExitFailure : technician->ExitStatus();
}

}  // namespace brenvo::sim
