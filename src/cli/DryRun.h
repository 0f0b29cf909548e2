#pragma once
// A dry run's word on each printer: what the run with the same options would do with it, read
// from where the update command stopped, for the closing table and for --json.
//
// Thread contract: plain functions of their arguments, callable from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/PrinterRun.h"
#include "variants/VariantConfig.h"

namespace brenvo::cli {

struct PrinterPlan {
    std::string plan;  // in the words of --json: "update", "up to date", "needs convert", ...
    std::optional<std::string> reason{};  // the gate's or the cause's words, on one line
    std::optional<int> image{};           // only for an update
    std::optional<std::uint32_t> speed{};
};

PrinterPlan PlanOf(const PrinterResult& result);

// The plan in a few Portuguese words, for the closing table's last-but-one column.
std::string PlanText(const PrinterResult& result, const PrinterPlan& plan,
                     const variants::VariantConfig& variant);

// What the dry run says of itself below the table: that nothing was sent or recorded, and which
// answers it took for the questions; `inputClosed`: a question found nobody to answer it.
std::string DryRunNotice(const AnswersGiven& answers, const variants::VariantConfig& variant,
                         bool inputClosed);

// The printer's line for --json.
std::string PlanLine(const PrinterResult& result, const PrinterPlan& plan,
                     const std::string& program, const variants::VariantConfig& variant,
                     const std::string& device, std::chrono::system_clock::time_point at);

}  // namespace brenvo::cli
