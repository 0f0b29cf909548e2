#include "history/UpdateRecorder.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <pwd.h>
#include <unistd.h>

#include "history/Json.h"
#include "platform/XdgDirs.h"

namespace brenvo::history {

namespace {

// What a line may grow by between its start and its end: numbers that were 0 or null, the
// outcome's text, the duration and the version read back (cut to kReadBackLimit bytes, each of
// which escapes to at most six characters).
constexpr std::size_t kReadBackLimit = 16;
constexpr std::size_t kGrowth = 64 + 2 + 6 * kReadBackLimit;

std::string IsoTime(std::chrono::system_clock::time_point at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string Seconds(platform::Millis ms)
{
    char text[24];
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
    return text;
}

template <typename T>
std::string NumberOrNull(bool present, T value)
{
    return present ? std::to_string(value) : "null";
}

}  // namespace

std::optional<std::filesystem::path> DefaultRecordFile(const GetEnv& getEnv)
{
    const auto state = platform::XdgDir(getEnv, "XDG_STATE_HOME", ".local/state");
    if (!state) {
        return std::nullopt;
    }
    return *state / "brenvo" / "updates.jsonl";
}

std::optional<std::filesystem::path> DefaultRecordFile()
{
    return DefaultRecordFile([](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str())) {
            return std::string(value);
        }
        if (name == "HOME") {
            if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
                return std::string(entry->pw_dir);
            }
        }
        return std::nullopt;
    });
}

std::string OutcomeText(UpdateOutcome outcome, std::uint8_t transferError)
{
    switch (outcome) {
        case UpdateOutcome::Declined:
            return "cancelled";
        case UpdateOutcome::Refused:
            return "refused";
        case UpdateOutcome::NotAnswering:
            return "no answer";
        case UpdateOutcome::PortNotReopened:
            return "port not reopened";
        case UpdateOutcome::TransferFailed:
            return "transfer error " + std::to_string(transferError);
        case UpdateOutcome::Transferred:
            return "success";
    }
    return "unknown";
}

UpdateRecorder::UpdateRecorder(std::string program, std::string build, std::string port,
                               std::string device, std::filesystem::path file,
                               platform::Clock& clock, WallClock wallClock)
    : program_(std::move(program)),
      build_(std::move(build)),
      port_(std::move(port)),
      device_(std::move(device)),
      clock_(clock),
      wallClock_(std::move(wallClock)),
      file_(std::move(file), clock_)
{
}

void UpdateRecorder::attemptStarted(const UpdateReport& report)
{
    startedAt_ = wallClock_();
    startTick_ = clock_.TickCount();
    report_ = report;
    ended_.reset();
    duration_.reset();
    versionReadBack_.reset();
    const std::string line = Line();
    file_.Append(line, line.size() + kGrowth);
}

void UpdateRecorder::attemptEnded(UpdateOutcome outcome, const UpdateReport& report)
{
    report_ = report;
    ended_ = outcome;
    duration_ = platform::Elapsed(startTick_, clock_.TickCount());
    file_.Rewrite(Line());
}

void UpdateRecorder::SetVersionReadBack(std::string version)
{
    if (version.size() > kReadBackLimit) {
        version.resize(kReadBackLimit);
    }
    versionReadBack_ = std::move(version);
    if (ended_) {
        file_.Rewrite(Line());
    }
}

std::string UpdateRecorder::Line() const
{
    const UpdateReport& r = report_;
    // Error 0 is a number of its own (the loader gave up on the header), not "none".
    const bool failed = ended_ == UpdateOutcome::TransferFailed;
    std::string line = "{\"time\":" + JsonQuoted(IsoTime(startedAt_));
    line += ",\"program\":" + JsonQuoted(program_);
    line += ",\"build\":" + JsonQuoted(build_);
    line += ",\"port\":" + JsonQuoted(port_);
    line += ",\"device\":" + JsonQuoted(device_);
    line += ",\"model\":" + JsonQuoted(r.modelCode);
    line += ",\"version_before\":" + JsonQuoted(r.versionBefore);
    line += std::string(",\"conversion\":") + (r.conversion ? "true" : "false");
    line += ",\"image\":" + NumberOrNull(r.imageIndex >= 0, r.imageIndex);
    line += ",\"speed\":" + NumberOrNull(r.transferSpeed != 0, r.transferSpeed);
    line += ",\"blocks\":" + std::to_string(r.blocks);
    line += ",\"resends\":" + std::to_string(r.resends);
    line += ",\"restarts\":" + std::to_string(r.restarts);
    line += ",\"outcome\":" +
            JsonQuoted(ended_ ? OutcomeText(*ended_, r.transferError) : "interrupted");
    line += ",\"error\":" + NumberOrNull(failed, static_cast<unsigned>(r.transferError));
    line += ",\"duration_s\":" + (duration_ ? Seconds(*duration_) : std::string("null"));
    line += ",\"version_read_back\":" +
            (versionReadBack_ ? JsonQuoted(*versionReadBack_) : std::string("null"));
    line += '}';
    return line;
}

}  // namespace brenvo::history
