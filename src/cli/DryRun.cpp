/*
 * Turns the result of a simulated run for one printer into a plan, and the plan into text. PlanOf
 * goes first: it reduces a PrinterResult to a plan word with optional reason, image and speed.
 * PlanText and PlanLine then take that plan together with the same result, and branch on the plan
 * word, so the words PlanOf writes must stay equal to those compared later. DryRunNotice stands
 * apart and describes the answers assumed for the whole run. Nothing here keeps state between
 * calls.
 */
#include "cli/DryRun.h"

#include <algorithm>

#include "history/RunEnding.h"
#include "history/UpdateRecorder.h"

namespace brenvo::cli {

using update::UpdateOutcome;
using update::UpdateQuestion;

using variants::BuildText;
using variants::ModelRow;
using variants::TargetText;
using variants::VariantConfig;

namespace {

// A box's text with its line breaks as spaces: a reason is read on one line.
std::string OneLine(const std::string& text)
{
    // Runs of spaces and line breaks collapse to one space, and none is kept at either end: "a\r\n
    // b\n" becomes "a b". Tabs pass through unchanged.
    std::string line;
    for (const char c : text) {
        const char shown = c == '\n' || c == '\r' ? ' ' : c;
        if (shown != ' ' || (!line.empty() && line.back() != ' ')) {
            line += shown;
        }
    }
    // The loop above lets a single trailing space in, since it cannot know that no text follows.
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// Empty text stands for "not known" in a PrinterResult; it becomes nullopt so that a plan carries
// no blank reason, model or version.
std::optional<std::string> Known(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// True when at least one model row of this variant is marked as a conversion; an empty model list
// gives false.
bool Converts(const VariantConfig& variant)
{
    return std::any_of(variant.models.begin(), variant.models.end(),
                       [](const ModelRow& row) { return row.conversion; });
}

// A plan that depends on which question got No, so the table of endings cannot give it.
constexpr std::string_view kPlanNeedsConvert = "needs convert";

// Why a printer would not start on closed input.
constexpr std::string_view kNobodyToConfirm = "entrada fechada e sem --yes: ninguém para confirmar";

// The plan the table of endings gives; "error" where it gives none.
std::string PlanWord(history::RunEnding ending)
{
    const std::string_view plan = history::WordsOf(ending).plan;
    return std::string(plan.empty() ? history::WordsOf(history::RunEnding::Error).plan : plan);
}

}  // namespace

// Without an attempt outcome the run ended earlier, and the ending recorded for that moment gives
// the word, or Error if none was recorded. With one, the switch maps it. Only WouldEnterLoader
// fills image and speed.
PrinterPlan PlanOf(const PrinterResult& result)
{
    const std::optional<std::string> reason = Known(OneLine(result.reason));
    if (!result.attemptOutcome) {
        return {.plan = PlanWord(result.endedBeforeAttempt.value_or(history::RunEnding::Error)),
                .reason = reason};
    }
    switch (*result.attemptOutcome) {
        case UpdateOutcome::WouldEnterLoader:
            return {.plan = std::string(history::kPlanUpdate),
                    .image = result.imageIndex,
                    .speed = result.transferSpeed};
        case UpdateOutcome::UpToDate:
            return {.plan = PlanWord(history::RunEnding::UpToDate)};
        case UpdateOutcome::Declined:
            // Before any other No: with nobody to answer, the real run asks nothing further.
            if (result.inputClosed) {
                return {.plan = PlanWord(history::RunEnding::InputClosed),
                        .reason = std::string(kNobodyToConfirm)};
            }
            // Conversion has its own word because the user can change this result with an option;
            // a No to another question falls through to the error plan below.
            if (result.declined == UpdateQuestion::Conversion) {
                return {.plan = std::string(kPlanNeedsConvert),
                        .reason =
                            "a conversão de L, M ou H para L-e/H-e não pode ser desfeita: "
                            "só com --convert"};
            }
            return {.plan = PlanWord(history::RunEnding::Error), .reason = "não confirmada"};
        case UpdateOutcome::Refused:
            return {.plan = PlanWord(history::RunEnding::Refused), .reason = reason};
        case UpdateOutcome::NoAnswer:
            return {.plan = PlanWord(history::RunEnding::NoAnswer),
                    .reason = "a impressora não respondeu à verificação de presença (" +
                              reason.value_or("") + ")"};
        // Listed by name instead of a default, so that a compiler warning about unhandled
        // enumerators can point here when UpdateOutcome grows. These leave the switch and share
        // the error plan.
        case UpdateOutcome::Interrupted:
        case UpdateOutcome::PortNotReopened:
        case UpdateOutcome::TransferFailed:
        case UpdateOutcome::Transferred:
            break;
    }
    // The reason here is the run's outcome text, not the one-line reason computed at the top.
    return {.plan = PlanWord(history::RunEnding::Error), .reason = Known(result.outcome)};
}

// The plan word selects the phrase, tested from the top, and the first match wins. A plan that
// matches nothing keeps the outcome text the run already produced.
std::string PlanText(const PrinterResult& result, const PrinterPlan& plan,
                     const VariantConfig& variant)
{
    if (plan.plan == history::kPlanUpdate) {
        // With image 2 and speed 115200 the ending reads "(imagem 2, 115200 bit/s)"; a missing
        // value prints as 0.
        return "seria atualizada para " + TargetText(variant) + " (imagem " +
               std::to_string(plan.image.value_or(0)) + ", " +
               std::to_string(plan.speed.value_or(0)) + " bit/s)";
    }
    if (plan.plan == kPlanNeedsConvert) {
        return "precisa de --convert";
    }
    if (plan.plan == history::WordsOf(history::RunEnding::InputClosed).plan) {
        return "não seria iniciada: ninguém para confirmar (entrada fechada, sem --yes)";
    }
    if (plan.plan == PlanWord(history::RunEnding::Refused)) {
        return "recusada: " + plan.reason.value_or("");
    }
    // Needs a reason to print after the colon; without one the run's own outcome text is used.
    if (plan.plan == PlanWord(history::RunEnding::PortNotOpened) && plan.reason) {
        return "porta não abriu: " + *plan.reason;
    }
    if (plan.plan == history::WordsOf(history::RunEnding::LowBattery).plan) {
        return history::TerminalWord(history::RunEnding::LowBattery);
    }
    // Otherwise the run's own words: já atualizada, sem resposta, sem impressora, ...
    return result.outcome;
}

// Builds one sentence from the answers: confirmation first, then reinstallation, then conversion
// where the variant has it.
std::string DryRunNotice(const AnswersGiven& answers, const VariantConfig& variant,
                         bool inputClosed)
{
    // Names the option in both cases: a given --convert reads "Sim (--convert)", an absent one
    // "Não (o padrão; --convert responde Sim)".
    const auto answer = [](bool given, const char* option) {
        return given ? std::string("Sim (") + option + ")"
                     : std::string("Não (o padrão; ") + option + " responde Sim)";
    };
    std::string confirmation = "Sim a \"Confirma atualização?\" (--yes)";
    // Closed input matters only when --yes is absent, because a confirmation given by option needs
    // nobody to answer. With open input the simulation assumes Sim, so that it can go on to show
    // what would follow.
    if (!answers.confirmation) {
        confirmation =
            inputClosed ? "Não a \"Confirma atualização?\" (" + std::string(kNobodyToConfirm) + ")"
                        : "Sim a \"Confirma atualização?\" (assumido sem --yes, o padrão)";
    }
    std::string text =
        "Simulação (--dry-run): nenhuma impressora foi posta no carregador e nada foi "
        "registrado. Respostas: " +
        confirmation + "; " + answer(answers.reinstall, "--reinstall") +
        " a \"Impressora já possui versão atualizada!\"";
    // A variant without conversion rows never raises that question, so the notice leaves it out.
    if (Converts(variant)) {
        text += "; " + answer(answers.convert, "--convert") + " à conversão de L, M ou H";
    }
    return text + ".";
}

// Fills the history entry and lets history::PlanLine format it; the qualified name is what picks
// that function over this one. The time comes from the caller.
std::string PlanLine(const PrinterResult& result, const PrinterPlan& plan,
                     const std::string& program, const VariantConfig& variant,
                     const std::string& device, std::chrono::system_clock::time_point at)
{
    // Target version, image and speed describe an update that would happen, so any other plan
    // leaves all three unset.
    const bool update = plan.plan == history::kPlanUpdate;
    return history::PlanLine(history::PlanEntry{
        .printer =
            {
                .time = at,
                .program = program,
                .build = BuildText(variant),
                .port = result.port,
                .device = device,
                .model = Known(result.model),
                .versionBefore = Known(result.versionReported),
            },
        .plan = plan.plan,
        .versionAfter = update ? std::optional<std::string>(TargetText(variant)) : std::nullopt,
        .image = update ? plan.image : std::nullopt,
        .speed = update ? plan.speed : std::nullopt,
        .reason = plan.reason,
    });
}

}  // namespace brenvo::cli
