#pragma once
// One update attempt as its caller keeps it: how it ended, what it came to, its line in the
// record of updates and, once known, the version read back after the printer's power cycle. The
// attempt owns its record, which stays open only until its line is final.
//
// Thread contract: used on one thread at a time; moved, not copied.

#include <memory>
#include <optional>
#include <string>

#include "update/UpdateCommand.h"

namespace brenvo::session {

class AttemptObservers;

class Attempt {
public:
    // A plan's, or an attempt whose record the caller did not ask for: nothing is recorded.
    Attempt(update::UpdateOutcome outcome, update::UpdateReport report);
    // An attempt recorded by `record`, which has seen its end.
    Attempt(update::UpdateOutcome outcome, update::UpdateReport report,
            std::unique_ptr<AttemptObservers> record);
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&& other) noexcept;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // Closes the record, its line as it stands.
    ~Attempt();

    update::UpdateOutcome Outcome() const { return outcome_; }
    const update::UpdateReport& Report() const { return report_; }
    // The attempt's line as the record holds it (or would, when none is kept); nothing for a plan.
    std::optional<std::string> RecordLine() const;

    // What the printer answered after its power cycle ("" when it did not come back) and whether
    // that is the build's target: the record's line is final with them, and the record closed.
    void SetVersionReadBack(std::string version, bool verified);
    const std::optional<std::string>& VersionReadBack() const { return versionReadBack_; }
    std::optional<bool> Verified() const { return verified_; }

    // The line is final as it stands: the record is closed, the line kept here.
    void Close();

private:
    update::UpdateOutcome outcome_;
    update::UpdateReport report_;
    std::unique_ptr<AttemptObservers> record_;
    std::optional<std::string> line_;  // once the record is closed
    std::optional<std::string> versionReadBack_;
    std::optional<bool> verified_;
};

}  // namespace brenvo::session
