#pragma once
// The observers of one update attempt, built in one place for the window and the command line
// alike: the record of the attempt, then the lock that keeps the host awake while the printer
// sits in its loader. Neither changes what the user sees.
//
// Thread contract: one per attempt, told on the update command's thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "history/UpdateRecorder.h"
#include "host/SleepInhibitor.h"
#include "platform/Clock.h"
#include "update/UpdateCommand.h"
#include "update/UpdateObservers.h"

namespace brenvo {

// What every attempt of one program shares.
struct AttemptSettings {
    // Name what runs (e.g. "brenvo-le-he", "1.0.0/01.21.04"), in the record and to the desktop.
    std::string program;
    std::string build;
    // Where each attempt is recorded; none: not recorded.
    std::optional<std::filesystem::path> recordFile;
    // Keeps the host awake while a printer sits in its loader; null: nothing is held.
    host::LoginManager* loginManager = nullptr;
};

class AttemptObservers final : public UpdateObserver {
public:
    // `port` as the user named it, `device` the device node or address behind it; the duration
    // is measured on `clock`.
    AttemptObservers(const AttemptSettings& settings, const std::string& port,
                     const std::string& device, platform::Clock& clock);
    AttemptObservers(const AttemptObservers&) = delete;
    AttemptObservers& operator=(const AttemptObservers&) = delete;

    void attemptStarted(const UpdateReport& report) override;
    void questionsAnswered() override;
    void loaderEntering(const UpdateReport& report) override;
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& report) override;

    // The version read back after the power cycle and whether it is the target, into the record
    // when one is kept.
    void SetVersionReadBack(std::string version, bool verified);
    // The attempt's line as the record holds it (or would, when none is kept); nothing before
    // the attempt started.
    std::optional<std::string> RecordLine() const;

private:
    history::UpdateRecorder recorder_;  // keeps the line even when no record is written
    std::unique_ptr<host::KeepHostAwake> awake_;
    UpdateObservers all_;
    bool started_ = false;
};

}  // namespace brenvo
