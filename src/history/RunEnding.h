#pragma once
// How a printer's run ended, named once, with its words in every vocabulary the program writes:
// the record's (which --json prints as `outcome`), the closing table's, and a dry run's plan.
// README's list of outcomes is checked against this table, so the two cannot drift.
//
// Thread contract: constant data and functions of their arguments; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/UpdateCommand.h"

namespace brenvo::history {

enum class RunEnding {
    // Before the update command: the run never reached its first question.
    PortNotOpened,
    ConnectionLost,    // the port stopped answering while the printer was awaited
    NoPrinter,         // no CTS within the wait
    UnsupportedModel,  // a printer answered with a model this program does not update
    NotRecognised,     // something answered, but not as a printer of this family
    LowBattery,        // the host's battery kept the update from starting
    Error,             // anything else, such as an exception
    // The update command's own ends.
    Declined,          // No to a question
    InputClosed,       // a question met a closed input, and so its default, No
    UpToDate,          // No to "Impressora já possui versão atualizada!"
    Refused,           // a version gate of the build
    NoAnswer,          // presence check or loader entry unanswered
    PortNotReopened,   // the port would not open at the transfer speed
    TransferFailed,    // "Erro ao transferir arquivo [N]."
    Transferred,       // the printer took the image
    Interrupted,       // the program was ending: kept out of the loader
    LoaderEntered,     // in the record only: the attempt's end was never seen
    WouldEnterLoader,  // a dry run's: the loader entry would have come next
};

struct RunEndingWords {
    RunEnding ending;
    // The record's word, "" for a dry run's ending, which is never recorded. An N stands for
    // the transfer error's number.
    std::string_view record;
    std::string_view terminal;  // the closing table's; likewise with N
    // What a dry run plans for a printer whose check ends so; "" where it depends on more than
    // the ending (a No: which question), or where a dry run never ends so.
    std::string_view plan;
};

inline constexpr std::array<RunEndingWords, 18> kRunEndings{{
    {RunEnding::PortNotOpened, "port not opened", "porta não abriu", "port not opened"},
    {RunEnding::ConnectionLost, "connection lost", "conexão perdida", "port not opened"},
    {RunEnding::NoPrinter, "no printer", "sem impressora", "no printer"},
    {RunEnding::UnsupportedModel, "unsupported model", "modelo não atualizado por este programa",
     "not recognised"},
    {RunEnding::NotRecognised, "not recognised", "não reconhecida", "not recognised"},
    {RunEnding::LowBattery, "low battery", "bateria fraca", "low battery"},
    {RunEnding::Error, "error", "erro", "error"},
    {RunEnding::Declined, "cancelled", "não confirmada", ""},
    {RunEnding::InputClosed, "cancelled", "não iniciada (entrada fechada)", "not started"},
    {RunEnding::UpToDate, "up to date", "já atualizada", "up to date"},
    {RunEnding::Refused, "refused", "recusada", "refused"},
    {RunEnding::NoAnswer, "no answer", "sem resposta", "no answer"},
    {RunEnding::PortNotReopened, "port not reopened", "porta não reabriu", ""},
    {RunEnding::TransferFailed, "transfer error N", "erro ao transferir [N]", ""},
    {RunEnding::Transferred, "success", "atualizada", ""},
    {RunEnding::Interrupted, "interrupted", "interrompida", "error"},
    {RunEnding::LoaderEntered, "loader entered", "", ""},
    {RunEnding::WouldEnterLoader, "", "seria atualizada", "update"},
}};

// The dry run's plan for a printer that would be updated.
inline constexpr std::string_view kPlanUpdate = "update";

const RunEndingWords& WordsOf(RunEnding ending);

// The ending of an update command's outcome; `inputClosed` tells a No that a closed input gave.
RunEnding EndingOf(update::UpdateOutcome outcome, bool inputClosed = false);

// The record's word for `ending`, with the transfer error's number in place of N.
std::string RecordWord(RunEnding ending, std::uint8_t transferError = 0);
// The closing table's, likewise.
std::string TerminalWord(RunEnding ending, std::uint8_t transferError = 0);

}  // namespace brenvo::history
