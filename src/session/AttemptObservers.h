#pragma once
// The observers of one update attempt, as a printer session builds them: the record of the
// attempt, then the lock that keeps the host awake while the printer sits in its loader. Neither
// changes what the user sees.
//
// Thread contract: one per attempt, told on the update command's thread.

#include <memory>
#include <optional>
#include <string>

#include "history/UpdateRecorder.h"
#include "host/SleepInhibitor.h"
#include "platform/Clock.h"
#include "session/SessionSettings.h"
#include "update/UpdateCommand.h"
#include "update/UpdateObservers.h"

namespace brenvo::session {

class AttemptObservers final : public update::UpdateObserver {
public:
    // `port` as the user named it, `device` the device node or address behind it; the duration
    // is measured on `clock`.
    AttemptObservers(const SessionSettings& settings, const std::string& port,
                     const std::string& device, platform::Clock& clock);
    AttemptObservers(const AttemptObservers&) = delete;
    AttemptObservers& operator=(const AttemptObservers&) = delete;

    void attemptStarted(const update::UpdateReport& report) override;
    void questionsAnswered() override;
    void loaderEntering(const update::UpdateReport& report) override;
    void attemptEnded(update::UpdateOutcome outcome, const update::UpdateReport& report) override;

    // The version read back after the power cycle and whether it is the target, into the record
    // when one is kept.
    void SetVersionReadBack(std::string version, bool verified);
    // The attempt's line as the record holds it (or would, when none is kept); nothing before
    // the attempt started.
    std::optional<std::string> RecordLine() const;
    // The update command has returned, whichever way: nothing holds the host any longer, also
    // when the command ended in an exception and never told attemptEnded. Told nothing after.
    void CommandReturned();

private:
    history::UpdateRecorder recorder_;  // keeps the line even when no record is written
    std::unique_ptr<host::KeepHostAwake> awake_;
    update::UpdateObservers all_;
    bool started_ = false;
};

}  // namespace brenvo::session
