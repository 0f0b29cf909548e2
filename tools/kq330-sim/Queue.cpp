/*
 * Turns queue files and --printer texts into the list in options.printers. LoadQueue is the way
 * in: it refuses options that do not fit together, makes a base without the queue, and walks the
 * sources in the order given. A file goes through ReadQueueFile and ParseQueueText to
 * ParseQueueLine, while a --printer text goes to ParseQueueLine directly. Nothing is kept between
 * calls, and a failure comes back as false with the place put in front of the error.
 */
#include "Queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brenvo::sim {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The words are views into `line`, so they must not outlive its text. Blanks in a row count as
// one: " a\t b" gives "a" and "b", and a blank line gives no words. There is no quoting.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !IsBlank(line[end])) {
            ++end;
        }
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// A line of text: not too long, and no control byte but a tab (a binary file, or a terminal's
// escape hidden in a value, stops here).
bool CheckText(std::string_view line, std::string& error)
{
    if (line.size() > kQueueLineLimit) {
        error = "longer than " + std::to_string(kQueueLineLimit) + " characters";
        return false;
    }
    for (const char c : line) {
        // Unsigned, so a byte of 0x80 or more, as in UTF-8 text, passes. As a signed char it would
        // be negative and fall under the 0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(byte));
            error = std::string("byte ") + hex + " is not text";
            return false;
        }
    }
    return true;
}

// The options given outside the queue, which every line starts from, without the queue itself.
SimOptions BaseOf(const SimOptions& options)
{
    // ParseQueueLine copies the base for each printer, so a queue left in it would be copied each
    // time too.
    SimOptions base = options;
    base.queue.clear();
    base.printers.clear();
    return base;
}

}  // namespace

bool ParseQueueLine(std::string_view line, const SimOptions& base, QueuedPrinter& printer,
                    std::string& error)
{
    if (!CheckText(line, error)) {
        return false;
    }
    const auto words = Words(line);
    // Parsed into a copy: what one line sets does not reach the next, and `printer` is untouched
    // when the parser refuses the line.
    SimOptions parsed = base;
    if (!ParseOptions(words, parsed, error, OptionScope::Printer)) {
        return false;
    }
    printer.profile = parsed.profile;
    printer.faults = parsed.faults;
    printer.noUpdateExpected = parsed.noUpdateExpected;
    // Looked at after parsing, so a time from the line or from `base` stands and the default fills
    // in just for a missing one.
    if (!printer.faults.powerCycleAfterUpdate) {
        printer.faults.powerCycleAfterUpdate = kDefaultTechnicianCycleMs;
    }
    // Put together again from the words, so "a \t b" is kept as "a b".
    printer.options.clear();
    for (const auto word : words) {
        printer.options += (printer.options.empty() ? "" : " ") + std::string(word);
    }
    return true;
}

bool ParseQueueText(std::string_view text, std::string_view name, const SimOptions& base,
                    std::vector<QueuedPrinter>& printers, std::string& error)
{
    std::size_t number = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // Without a newline `find` gives npos and substr takes the rest, so the last line needs no
        // line end. "a\nb\n" gives two lines, not an empty third.
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Skipped lines count too, so the number in an error is the line's place in the file.
        ++number;
        // A file with CR LF line ends would otherwise fail CheckText on each line, since CR is the
        // control byte 0x0D.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::string why;
        const auto first = line.find_first_not_of(" \t");
        const bool skipped = first == std::string_view::npos || line[first] == '#';
        QueuedPrinter printer;
        // CheckText also runs on the lines to be skipped, so a control byte inside a # line
        // refuses the file. Printers appended before the failing line stay in `printers`.
        if (!CheckText(line, why) || (!skipped && !ParseQueueLine(line, base, printer, why))) {
            error = std::string(name) + " line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (!skipped) {
            printers.push_back(std::move(printer));
        }
    }
    return true;
}

bool ReadQueueFile(const std::string& path, std::string& text, std::string& error)
{
    const auto fail = [&](std::string_view why) {
        error = "cannot read the queue " + path + ": " + std::string(why);
        return false;
    };
    // Not blocking: a FIFO put where the file should be must not hold the start up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP is how open reports a link under O_NOFOLLOW, and its standard text would not tell
        // the user that.
        return fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the answer is about the very file that is
    // read below.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Kept before close, which may change errno.
            const int cause = errno;
            ::close(fd);
            return fail(std::strerror(cause));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each chunk rather than from the size fstat gave, so a file that grows
        // meanwhile is stopped too. `text` holds at most one buffer, 4096 bytes, more than the
        // limit.
        if (text.size() > kQueueFileLimit) {
            ::close(fd);
            return fail("longer than " + std::to_string(kQueueFileLimit) + " bytes");
        }
    }
    ::close(fd);
    return true;
}

bool LoadQueue(SimOptions& options, std::string& error)
{
    if (options.queue.empty()) {
        if (options.plugAfter || options.plugGap || options.unplugAfter || options.exitAfterQueue) {
            error =
                "--plug-after, --plug-gap, --unplug-after and --exit-after-queue need a "
                "queue (--queue or --printer)";
            return false;
        }
        return true;
    }
    if (options.exitAfterUpdate) {
        error = "--exit-after-update does not go with a queue: --exit-after-queue ends its day";
        return false;
    }
    if (!options.profile.poweredAtStart) {
        error = "--start-off does not go with a queue: a printer is plugged switched on";
        return false;
    }
    const SimOptions base = BaseOf(options);
    std::size_t printerOptions = 0;
    for (const QueueSource& source : options.queue) {
        if (source.file) {
            std::string text;
            if (!ReadQueueFile(source.text, text, error) ||
                !ParseQueueText(text, source.text, base, options.printers, error)) {
                return false;
            }
            continue;
        }
        // Counts the --printer options apart from files: after one queue file, the first --printer
        // is still number 1.
        ++printerOptions;
        QueuedPrinter printer;
        if (!ParseQueueLine(source.text, base, printer, error)) {
            error = "--printer number " + std::to_string(printerOptions) + ": " + error;
            return false;
        }
        options.printers.push_back(std::move(printer));
    }
    // Reached when the sources were readable but held nothing, such as a file of blank and #
    // lines.
    if (options.printers.empty()) {
        error = "the queue holds no printer";
        return false;
    }
    return true;
}

}  // namespace brenvo::sim
