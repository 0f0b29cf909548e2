#include "cli/Terminal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <istream>
#include <ostream>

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

std::string ProgressLine(const std::string& port, const TransferState& state)
{
    const unsigned percent = state.all == 0 ? 0 : state.sent * 100U / state.all;
    std::string left = "--:--";
    if (state.sent > 0 && state.all >= state.sent) {
        const auto remaining = static_cast<std::uint64_t>(state.elapsed) *
                               static_cast<std::uint64_t>(state.all - state.sent) / state.sent;
        left = MinutesSeconds(static_cast<platform::Millis>(remaining));
    }
    return port + "  bloco " + std::to_string(state.sent) + "/" + std::to_string(state.all) + "  " +
           std::to_string(percent) + "%  decorrido " + MinutesSeconds(state.elapsed) +
           "  restante " + left + "  reenvios " + std::to_string(state.resends) + "  reinícios " +
           std::to_string(state.restarts);
}

}  // namespace

std::string MinutesSeconds(platform::Millis ms)
{
    const unsigned seconds = ms / 1000;
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%u:%02u", seconds / 60, seconds % 60);
    return text.data();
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

Terminal::Terminal(std::istream& in, std::ostream& out, bool redraw, bool assumeYes)
    : in_(in), out_(out), redraw_(redraw), assumeYes_(assumeYes)
{
}

MsgResult Terminal::Show(const std::string& port, const platform::MessageBoxRequest& request)
{
    const std::lock_guard<std::mutex> guard(lock_);
    LeaveBoard();
    out_ << "[" << port << "] " << request.caption << ": " << TerminalText(request.text) << "\n";
    if (request.buttons == MsgButtons::Ok) {
        out_.flush();
        return MsgResult::Ok;
    }
    const char* choices = request.defaultButton == MsgResult::Yes ? "[S/n] " : "[s/N] ";
    if (assumeYes_) {
        out_ << choices << "s (--yes)\n" << std::flush;
        return MsgResult::Yes;
    }
    for (;;) {
        out_ << choices << std::flush;
        std::string line;
        if (!std::getline(in_, line)) {
            inputClosed_ = true;
            out_ << "\n[" << port << "] entrada fechada: resposta Não\n" << std::flush;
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
    out_ << "[" << port << "] " << TerminalText(text) << "\n" << std::flush;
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
}

void Terminal::LeaveBoard()
{
    linesDrawn_ = 0;
}

void Terminal::DrawBoard()
{
    if (linesDrawn_ > 0) {
        // Back to the first progress line, to write every line over itself.
        out_ << "\033[" << linesDrawn_ << "F";
    }
    for (const Row& row : rows_) {
        out_ << "\033[2K" << ProgressLine(row.port, row.state) << "\n";
    }
    linesDrawn_ = static_cast<int>(rows_.size());
    out_ << std::flush;
}

}  // namespace brenvo::cli
