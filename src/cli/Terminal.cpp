#include "cli/Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/SafeText.h"

namespace brenvo::cli {

namespace {

using platform::MsgButtons;
using platform::MsgResult;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

using platform::DisplayColumns;
using platform::LineBreaks;
using platform::TerminalSafe;

// What is assumed of a terminal whose window cannot be read.
constexpr TerminalSize kAssumedWindow{};
// A shortened port keeps at least this much of its name before any figure is left out: enough
// for the end of an adapter's serial number or a network port.
constexpr std::size_t kPortKept = 24;
constexpr std::string_view kGap = "  ";
// A table's first column (the port) is never shortened below this: a few characters of each end
// still tell the ports apart.
constexpr std::size_t kFirstColumnKept = 12;
// How far a message's further lines stand in, so that where the next message starts shows.
constexpr std::size_t kMessageIndent = 2;

// A progress line's figures after the port, in the order shown.
enum Figure : std::size_t { kBlocks, kPercent, kElapsed, kLeft, kResends, kRestarts, kFigures };
// Left out in this order, one more at each step, when a line does not fit its window: how long
// it has run and which block it is on matter least, whether it is in trouble and how long it
// still needs matter most. The percentage always stays.
constexpr std::array<Figure, 5> kLeftOutFirst{kElapsed, kBlocks, kRestarts, kResends, kLeft};

std::array<std::string, kFigures> Figures(const TransferState& state)
{
    const unsigned percent = state.all == 0 ? 0 : state.sent * 100U / state.all;
    std::string left = "--:--";
    if (state.sent > 0 && state.all >= state.sent) {
        const auto remaining = static_cast<std::uint64_t>(state.elapsed) *
                               static_cast<std::uint64_t>(state.all - state.sent) / state.sent;
        left = MinutesSeconds(static_cast<platform::Millis>(remaining));
    }
    return {"bloco " + std::to_string(state.sent) + "/" + std::to_string(state.all),
            std::to_string(percent) + "%",
            "decorrido " + MinutesSeconds(state.elapsed),
            "restante " + left,
            "reenvios " + std::to_string(state.resends),
            "reinícios " + std::to_string(state.restarts)};
}

// The figures with the first `leftOut` of kLeftOutFirst left out, each after a gap.
std::string FiguresText(const std::array<std::string, kFigures>& figures, std::size_t leftOut)
{
    std::string text;
    for (std::size_t i = 0; i < kFigures; ++i) {
        const auto* const end = kLeftOutFirst.begin() + static_cast<std::ptrdiff_t>(leftOut);
        if (std::find(kLeftOutFirst.begin(), end, static_cast<Figure>(i)) == end) {
            text += std::string(kGap) + figures[i];
        }
    }
    return text;
}

// The whole line, as a log keeps it.
std::string ProgressLine(const std::string& port, const TransferState& state)
{
    return TerminalSafe(port) + FiguresText(Figures(state), 0);
}

bool Finished(const TransferState& state)
{
    return state.all > 0 && state.sent >= state.all;
}

}  // namespace

std::optional<TerminalSize> WindowSizeOf(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{.columns = size.ws_col, .rows = size.ws_row == 0 ? 24 : size.ws_row};
}

std::string TerminalText(const std::string& text)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        plain += text[i];
    }
    return plain;
}

std::optional<MsgResult> ReadAnswer(const std::string& line, MsgResult defaultButton)
{
    const std::string answer = Lower(Trimmed(line));
    if (answer.empty()) {
        return defaultButton;
    }
    if (answer == "s" || answer == "sim" || answer == "y" || answer == "yes") {
        return MsgResult::Yes;
    }
    if (answer == "n" || answer == "nao" || answer == "não" || answer == "no") {
        return MsgResult::No;
    }
    return std::nullopt;
}

std::string TableText(const std::vector<std::vector<std::string>>& rows,
                      std::optional<std::size_t> width)
{
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        cells.emplace_back();
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            cells.back().push_back(TerminalSafe(row[i]));
            widths[i] = std::max(widths[i], DisplayColumns(cells.back().back()));
        }
    }
    std::size_t tableWidth = 0;
    for (const std::size_t column : widths) {
        tableWidth += column + kGap.size();
    }
    tableWidth -= std::min(tableWidth, kGap.size());
    if (width && tableWidth > *width && !widths.empty() && widths[0] > kFirstColumnKept) {
        // A table wider than the window by more than its first column keeps kFirstColumnKept
        // of it; the rest of its cells are not cut.
        const std::size_t over = tableWidth - *width;
        widths[0] = std::max(kFirstColumnKept, widths[0] - std::min(widths[0], over));
        for (auto& row : cells) {
            if (!row.empty()) {
                row[0] = platform::ShortenMiddle(row[0], widths[0]);
            }
        }
    }
    // Still too wide: the widest of the other columns (a printer's outcome or plan, as a rule)
    // breaks its cells at spaces, down to its longest word, and its rows take more lines.
    std::size_t wrapped = widths.size();
    if (width && widths.size() > 1) {
        tableWidth = 0;
        for (const std::size_t column : widths) {
            tableWidth += column + kGap.size();
        }
        tableWidth -= kGap.size();
        if (tableWidth > *width) {
            wrapped = static_cast<std::size_t>(std::max_element(widths.begin() + 1, widths.end()) -
                                               widths.begin());
            std::size_t longestWord = 1;
            for (const auto& row : cells) {
                if (wrapped < row.size()) {
                    for (const std::string& word : WrapAtSpaces(row[wrapped], 1)) {
                        longestWord = std::max(longestWord, DisplayColumns(word));
                    }
                }
            }
            const std::size_t fit = std::max(
                longestWord, widths[wrapped] - std::min(widths[wrapped], tableWidth - *width));
            // The column then takes the width of its longest line as broken, not of the bound.
            widths[wrapped] = 0;
            for (const auto& row : cells) {
                if (wrapped < row.size()) {
                    for (const std::string& part : WrapAtSpaces(row[wrapped], fit)) {
                        widths[wrapped] = std::max(widths[wrapped], DisplayColumns(part));
                    }
                }
            }
        }
    }
    std::string text;
    for (const auto& row : cells) {
        const std::vector<std::string> parts = wrapped < row.size()
                                                   ? WrapAtSpaces(row[wrapped], widths[wrapped])
                                                   : std::vector<std::string>{""};
        for (std::size_t line = 0; line < parts.size(); ++line) {
            // A continuation line holds the wrapped column's next part alone, under it.
            const std::size_t last = line == 0 ? row.size() : wrapped + 1;
            for (std::size_t i = 0; i < last; ++i) {
                const std::string& cell = i == wrapped ? parts[line] : (line == 0 ? row[i] : "");
                text += cell;
                if (i + 1 < last) {
                    text += std::string(
                        widths[i] - std::min(widths[i], DisplayColumns(cell)) + kGap.size(), ' ');
                }
            }
            text += "\n";
        }
    }
    return text;
}

std::vector<std::string> WrapAtSpaces(const std::string& safeText, std::size_t width,
                                      std::size_t indent)
{
    std::vector<std::string> lines(1);
    std::size_t from = 0;
    while (from < safeText.size()) {
        std::size_t to = safeText.find(' ', from);
        if (to == std::string::npos) {
            to = safeText.size();
        }
        const std::string word = safeText.substr(from, to - from);
        const std::size_t used =
            lines.size() > 1 ? indent + DisplayColumns(lines.back()) : DisplayColumns(lines.back());
        if (!lines.back().empty() && used + 1 + DisplayColumns(word) > width) {
            lines.emplace_back();
        }
        if (!lines.back().empty()) {
            lines.back() += ' ';
        }
        lines.back() += word;
        from = to + 1;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        lines[i].insert(0, indent, ' ');
    }
    return lines;
}

bool InputAtEnd(int fd)
{
    pollfd polled{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
        ready = ::poll(&polled, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Nothing yet, so that a read would wait (a keyboard, a pipe whose writer stays), or nothing
    // to tell by: the input is open.
    if (ready <= 0) {
        return false;
    }
    // A read that would fail is closed input to a question, as the end is.
    if ((polled.revents & (POLLNVAL | POLLERR)) != 0) {
        return true;
    }
    // A terminal hung up reads nothing more; a pipe hung up may still hold what was written.
    if ((polled.revents & POLLIN) == 0 || ((polled.revents & POLLHUP) != 0 && ::isatty(fd) == 1)) {
        return true;
    }
    // Readable: bytes, or only the end, which some inputs tell apart without a read.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    if (S_ISREG(status.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        return at >= 0 && at >= status.st_size;
    }
    if (S_ISSOCK(status.st_mode)) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    struct stat null {};
    return S_ISCHR(status.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           null.st_rdev == status.st_rdev;
}

Terminal::Terminal(std::istream& in, std::ostream& out, bool redraw, WindowSize windowSize,
                   InputEnd inputEnd)
    : in_(in),
      out_(out),
      redraw_(redraw),
      windowSize_(std::move(windowSize)),
      inputEnd_(std::move(inputEnd))
{
}

bool Terminal::InputEnded()
{
    if (inputClosed_) {
        return true;
    }
    // What the stream holds already is read before whatever stands behind it.
    return inputEnd_ && in_.rdbuf() != nullptr && in_.rdbuf()->in_avail() <= 0 && inputEnd_();
}

MsgResult Terminal::Show(const std::string& port, const platform::MessageBoxRequest& request,
                         const std::optional<GivenAnswer>& given, bool* closedInput)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    struct Redraw {
        Terminal& terminal;
        ~Redraw() { terminal.BackToTheBoard(); }
    } const redraw{*this};
    // Only the box's own text keeps its line breaks; one in the port's name is shown, so that it
    // cannot start a line that passes for the program's.
    out_ << Fitted(
                TerminalSafe("[" + port + "] ") +
                TerminalSafe(request.caption + ": " + TerminalText(request.text), LineBreaks::Keep))
         << "\n";
    if (request.buttons == MsgButtons::Ok) {
        out_.flush();
        return MsgResult::Ok;
    }
    const char* choices = request.defaultButton == MsgResult::Yes ? "[S/n] " : "[s/N] ";
    if (given && given->assumed && InputEnded()) {
        // Nobody is there to give the answer assumed: the real run's question would read the end
        // of the input, and this one meets it as well.
        inputClosed_ = true;
        if (closedInput != nullptr) {
            *closedInput = true;
        }
        out_ << choices << "n (entrada fechada: ninguém para responder)\n" << std::flush;
        return MsgResult::No;
    }
    if (given) {
        out_ << choices << (given->answer == MsgResult::No ? "n" : "s") << " ("
             << TerminalSafe(given->why) << ")\n"
             << std::flush;
        return given->answer;
    }
    for (;;) {
        out_ << choices << std::flush;
        std::string line;
        if (!std::getline(in_, line)) {
            inputClosed_ = true;
            if (closedInput != nullptr) {
                *closedInput = true;
            }
            out_ << "\n"
                 << TerminalSafe("[" + port + "]") << " entrada fechada: resposta Não\n"
                 << std::flush;
            return MsgResult::No;
        }
        if (const auto answer = ReadAnswer(line, request.defaultButton)) {
            return *answer;
        }
        out_ << "Responda s (sim) ou n (não).\n";
    }
}

void Terminal::Say(const std::string& port, const std::string& text)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    // Said in one line: what it holds of a printer's or a port holder's words cannot start a line
    // that passes for the program's own "[COM1] ...".
    out_ << Fitted(TerminalSafe("[" + port + "] " + TerminalText(text))) << "\n" << std::flush;
    BackToTheBoard();
}

void Terminal::Tell(const std::string& text)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    out_ << Fitted(TerminalSafe(text, LineBreaks::Keep)) << "\n" << std::flush;
    BackToTheBoard();
}

bool Terminal::InputClosed()
{
    const std::lock_guard<std::mutex> guard(lock_);
    return inputClosed_;
}

void Terminal::Progress(const std::string& port, const TransferState& state)
{
    const std::lock_guard<std::mutex> guard(lock_);
    auto row = std::find_if(rows_.begin(), rows_.end(),
                            [&port](const Row& candidate) { return candidate.port == port; });
    if (row == rows_.end()) {
        rows_.push_back(Row{port, state, 0});
        row = rows_.end() - 1;
    }
    row->state = state;
    if (redraw_) {
        DrawBoard();
        return;
    }
    // Without a terminal, a line at each tenth of the image: a log stays readable.
    const int tenths = state.all == 0 ? 0 : state.sent * 10 / state.all;
    if (tenths > row->tenthsShown || (state.sent == 0 && row->tenthsShown > 0)) {
        row->tenthsShown = tenths;
        out_ << ProgressLine(port, state) << "\n" << std::flush;
    }
}

void Terminal::Write(const std::string& text)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    out_ << text << std::flush;
    BackToTheBoard();
}

void Terminal::WriteTable(const std::vector<std::vector<std::string>>& rows)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    out_ << TableText(rows, LineWidth()) << std::flush;
    BackToTheBoard();
}

TerminalSize Terminal::Window() const
{
    return windowSize_ ? windowSize_().value_or(kAssumedWindow) : kAssumedWindow;
}

std::optional<std::size_t> Terminal::LineWidth() const
{
    if (!redraw_) {
        return std::nullopt;
    }
    // As the board: a line that reaches the last column wraps on some terminals.
    return static_cast<std::size_t>(std::max(Window().columns - 1, 1));
}

std::string Terminal::Fitted(const std::string& safeText) const
{
    const auto width = LineWidth();
    if (!width) {
        return safeText;
    }
    std::string fitted;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = safeText.find('\n', from);
        const std::string line = safeText.substr(from, end == std::string::npos ? end : end - from);
        for (const std::string& part : WrapAtSpaces(line, *width, kMessageIndent)) {
            fitted += part + '\n';
        }
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    fitted.pop_back();
    return fitted;
}

void Terminal::LeaveBoard()
{
    if (lineBoard_ && redraw_ && linesDrawn_ > 0) {
        // The board goes, to be drawn again below what is written now: the log scrolls above
        // it.
        out_ << "\033[" << linesDrawn_ << "F\033[J";
    }
    linesDrawn_ = 0;
}

void Terminal::BackToTheBoard()
{
    if (lineBoard_ && redraw_) {
        DrawBoard();
    }
}

void Terminal::KeepLineBoard(const std::vector<std::string>& ports)
{
    const std::lock_guard<std::mutex> guard(lock_);
    lineBoard_ = true;
    for (const std::string& port : ports) {
        if (std::none_of(rows_.begin(), rows_.end(),
                         [&port](const Row& row) { return row.port == port; })) {
            rows_.push_back(Row{.port = port, .state = {}, .tenthsShown = 0, .line = PortLine{}});
        }
    }
}

void Terminal::LogLine(const std::string& before, const std::string& port, const std::string& after)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    const std::string head = TerminalSafe(before);
    const std::string tail = TerminalSafe(after);
    const std::string safePort = TerminalSafe(port);
    std::string line = head + safePort + tail;
    if (const auto width = LineWidth(); width && DisplayColumns(line) > *width) {
        // The port gives way in its middle, as in a table; then the line is cut at its end.
        const std::size_t others = DisplayColumns(head) + DisplayColumns(tail);
        const std::size_t room = *width > others ? *width - others : 0;
        line = platform::FitColumns(
            head + platform::ShortenMiddle(safePort, std::max(room, kFirstColumnKept)) + tail,
            *width);
    }
    out_ << line << "\n" << std::flush;
    BackToTheBoard();
}

void Terminal::LeaveLineBoard()
{
    const std::lock_guard<std::mutex> guard(lock_);
    // The last board stays on the screen, and what follows goes below it.
    lineBoard_ = false;
    linesDrawn_ = 0;
}

void Terminal::ShowPort(const std::string& port, const PortLine& line)
{
    const std::lock_guard<std::mutex> guard(lock_);
    auto row = std::find_if(rows_.begin(), rows_.end(),
                            [&port](const Row& candidate) { return candidate.port == port; });
    if (row == rows_.end()) {
        rows_.push_back(Row{.port = port, .state = {}, .tenthsShown = 0, .line = {}});
        row = rows_.end() - 1;
    }
    const bool changed = !row->line || row->line->state != line.state;
    row->line = line;
    // The transfer's figures stand for the port's state only while it goes.
    row->state = TransferState{};
    row->tenthsShown = 0;
    if (redraw_) {
        DrawBoard();
    } else if (changed) {
        out_ << TerminalSafe("[" + port + "] " + line.state +
                             (line.printer.empty() ? std::string() : " (" + line.printer + ")"))
             << "\n"
             << std::flush;
    }
}

void Terminal::DrawBoard()
{
    const TerminalSize size = Window();
    if (linesDrawn_ > 0 && (size.columns < drawnSize_.columns || size.rows < drawnSize_.rows)) {
        // A smaller window has cut or rewrapped the lines drawn, or pushed some of them off the
        // screen: where they begin is no longer known, so the board starts afresh below.
        linesDrawn_ = 0;
    }
    const std::vector<std::string> lines = BoardLines(size);
    if (linesDrawn_ > 0) {
        // Back to the first progress line, to write every line over itself.
        out_ << "\033[" << linesDrawn_ << "F";
    }
    for (const std::string& line : lines) {
        out_ << "\033[2K" << line << "\n";
    }
    if (static_cast<int>(lines.size()) < linesDrawn_) {
        // Fewer lines than before: what is left of the old ones goes.
        out_ << "\033[J";
    }
    linesDrawn_ = static_cast<int>(lines.size());
    drawnSize_ = size;
    out_ << std::flush;
}

std::string Terminal::PortLineText(const Row& row, std::size_t width) const
{
    const PortLine line = row.line.value_or(PortLine{});
    const std::string port = TerminalSafe(row.port);
    const bool transferring = row.state.all > 0 && !Finished(row.state);
    const std::string state =
        TerminalSafe(line.state) +
        (line.waitingMinutes ? " há " + std::to_string(*line.waitingMinutes) + " min" : "");
    const std::string printer = TerminalSafe(line.printer);
    const std::string counts = "atualizadas " + std::to_string(line.updated) + "  já atualizadas " +
                               std::to_string(line.upToDate) + "  falhas " +
                               std::to_string(line.failed);
    const std::string shortCounts = std::to_string(line.updated) + "/" +
                                    std::to_string(line.upToDate) + "/" +
                                    std::to_string(line.failed);
    const auto compose = [&](const std::string& shownPort, std::size_t leftOut, bool withPrinter,
                             bool longCounts) {
        std::string text = shownPort + std::string(kGap);
        text += transferring ? "atualizando" + FiguresText(Figures(row.state), leftOut) : state;
        if (withPrinter && !printer.empty()) {
            text += std::string(kGap) + printer;
        }
        return text + std::string(kGap) + (longCounts ? counts : shortCounts);
    };
    // What matters least goes first: the counters' words (their order is the totals line's), the
    // printer's name (said in the log), the transfer's lesser figures, then the port's middle; at
    // the narrowest the line is cut at its end, its counters first.
    const std::size_t portColumns = DisplayColumns(port);
    for (const std::size_t portWidth : {portColumns, kPortKept, kFirstColumnKept}) {
        if (portWidth > portColumns) {
            continue;
        }
        const std::string shown = platform::ShortenMiddle(port, portWidth);
        for (const auto& [withPrinter, longCounts] :
             {std::pair{true, true}, std::pair{true, false}, std::pair{false, false}}) {
            for (std::size_t leftOut = 0; leftOut <= (transferring ? kLeftOutFirst.size() : 0);
                 ++leftOut) {
                const std::string text = compose(shown, leftOut, withPrinter, longCounts);
                if (DisplayColumns(text) <= width) {
                    return text;
                }
            }
        }
    }
    return platform::FitColumns(compose(platform::ShortenMiddle(port, kFirstColumnKept),
                                        transferring ? kLeftOutFirst.size() : 0, false, false),
                                width);
}

std::string Terminal::TotalsText(std::size_t width) const
{
    unsigned updated = 0;
    unsigned upToDate = 0;
    unsigned failed = 0;
    for (const Row& row : rows_) {
        if (row.line) {
            updated += row.line->updated;
            upToDate += row.line->upToDate;
            failed += row.line->failed;
        }
    }
    return platform::FitColumns("total: atualizadas " + std::to_string(updated) +
                                    "  já atualizadas " + std::to_string(upToDate) + "  falhas " +
                                    std::to_string(failed),
                                width);
}

std::vector<std::string> Terminal::BoardLines(const TerminalSize& size) const
{
    // Never the window's full width: a line that reaches the last column wraps on some
    // terminals, and the board would no longer be where the cursor goes back to.
    const auto width = static_cast<std::size_t>(std::max(size.columns - 1, 1));
    const auto height = static_cast<std::size_t>(std::max(size.rows - 1, 1));
    if (lineBoard_) {
        // Every port stays on the board, with the totals under them; more ports than the window
        // has lines show the first ones and how many more there are.
        std::vector<std::string> lines;
        const std::size_t room = height > 2 ? height - 2 : 1;
        for (const Row& row : rows_) {
            if (lines.size() == room && rows_.size() > room) {
                lines.push_back(platform::FitColumns(
                    "… e mais " + std::to_string(rows_.size() - room) + " portas", width));
                break;
            }
            lines.push_back(PortLineText(row, width));
        }
        lines.push_back(TotalsText(width));
        return lines;
    }

    // With more printers than the window has lines, the finished ones give way first, then the
    // last ones; one line says how many are not shown.
    std::vector<const Row*> shown;
    for (const Row& row : rows_) {
        shown.push_back(&row);
    }
    std::size_t hidden = 0;
    if (shown.size() > height) {
        hidden = shown.size() - (height - 1);
        std::size_t finishedToHide = hidden;
        std::erase_if(shown, [&finishedToHide](const Row* row) {
            if (finishedToHide > 0 && Finished(row->state)) {
                --finishedToHide;
                return true;
            }
            return false;
        });
        shown.resize(height - 1);
    }

    std::vector<std::string> ports;
    std::vector<std::array<std::string, kFigures>> figures;
    std::size_t portColumns = 0;
    for (const Row* row : shown) {
        ports.push_back(TerminalSafe(row->port));
        portColumns = std::max(portColumns, DisplayColumns(ports.back()));
        figures.push_back(Figures(row->state));
    }
    // The most figures for which the ports keep kPortKept columns (or all of their own); a
    // port longer than what is left is shortened in its middle.
    std::size_t leftOut = 0;
    std::size_t portWidth = 0;
    for (;; ++leftOut) {
        std::size_t figuresColumns = 0;
        for (const auto& row : figures) {
            figuresColumns = std::max(figuresColumns, DisplayColumns(FiguresText(row, leftOut)));
        }
        const std::size_t room = width > figuresColumns ? width - figuresColumns : 0;
        portWidth = std::min(portColumns, room);
        if (portWidth >= std::min(portColumns, kPortKept) || leftOut == kLeftOutFirst.size()) {
            break;
        }
    }

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        std::string port = platform::ShortenMiddle(ports[i], portWidth);
        port += std::string(portWidth - DisplayColumns(port), ' ');
        lines.push_back(platform::FitColumns(port + FiguresText(figures[i], leftOut), width));
    }
    if (hidden > 0) {
        lines.push_back(
            platform::FitColumns("… e mais " + std::to_string(hidden) + " portas", width));
    }
    return lines;
}

}  // namespace brenvo::cli
