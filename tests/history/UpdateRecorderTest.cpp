// The record of updates over real files: what a line holds at the start and at the end of an
// attempt, where the file lives, and that every line stays whole and earlier lines stay as they
// were when the writer is killed, the disk fills up or several writers share the file.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QJsonDocument>
#include <QJsonObject>

#include "RecordLines.h"
#include "TempDir.h"
#include "history/UpdateRecorder.h"

namespace brenvo::history {

using update::UpdateOutcome;
using update::UpdateReport;

namespace {

using brenvo::testing::TempDir;
using namespace recordtest;

class UpdateRecorderTest : public ::testing::Test {
protected:
    UpdateRecorder Recorder(std::string port = "COM3")
    {
        return UpdateRecorder("brenvo-le-he", "1.0.0/01.21.04", std::move(port), "/dev/ttyUSB0",
                              file, clock, [] { return kWallStart; });
    }

    TempDir dir;
    std::filesystem::path file = dir / "state/brenvo/updates.jsonl";
    platform::VirtualClock clock{5000};
};

TEST_F(UpdateRecorderTest, LineSaysInterruptedUntilTheAttemptEndsAndThenHoldsEveryField)
{
    UpdateRecorder recorder = Recorder();
    UpdateReport report = Started();
    recorder.attemptStarted(report);

    std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 1U);
    const std::size_t reserved = lines[0].size();
    QJsonObject running = Parsed(lines[0]);
    EXPECT_EQ(running["outcome"].toString(), "interrupted");
    EXPECT_TRUE(running["duration_s"].isNull());
    EXPECT_TRUE(running["image"].isNull());
    EXPECT_EQ(running["model"].toString(), "10078");

    clock.Advance(212345);
    recorder.attemptEnded(UpdateOutcome::Transferred, Transferred(report));

    lines = Lines(file);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].size(), reserved) << "rewritten in place, at the same length";
    const QJsonObject done = Parsed(lines[0]);
    const std::map<QString, QJsonValue> expected{
        {"time", "2026-03-01T08:30:05Z"},
        {"program", "brenvo-le-he"},
        {"build", "1.0.0/01.21.04"},
        {"port", "COM3"},
        {"device", "/dev/ttyUSB0"},
        {"model", "10078"},
        {"version_before", "01.20.00"},
        {"conversion", false},
        {"image", 1},
        {"speed", 57600},
        {"blocks", 171},
        {"resends", 2},
        {"restarts", 1},
        {"outcome", "success"},
        {"error", QJsonValue::Null},
        {"duration_s", 212.345},
        {"version_read_back", QJsonValue::Null},
        {"verified", QJsonValue::Null},
    };
    EXPECT_EQ(static_cast<std::size_t>(done.size()), expected.size());
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(done[key], value) << key.toStdString();
    }
}

// From the loader entry on, a program killed at any moment leaves a line that says which image
// went at which speed and that the printer was left in its loader; the attempt's end completes
// it as before.
TEST_F(UpdateRecorderTest, TheLoaderEntryIsWrittenAsSoonAsItComes)
{
    UpdateRecorder recorder = Recorder();
    UpdateReport report = Started();
    recorder.attemptStarted(report);
    const std::size_t reserved = Lines(file).at(0).size();
    report.imageIndex = 1;
    report.transferSpeed = 115200;
    clock.Advance(1000);
    recorder.loaderEntering(report);

    std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].size(), reserved) << "rewritten in place, at the same length";
    const QJsonObject inLoader = Parsed(lines[0]);
    EXPECT_EQ(inLoader["outcome"].toString(), "loader entered");
    EXPECT_EQ(inLoader["image"], 1);
    EXPECT_EQ(inLoader["speed"], 115200);
    EXPECT_TRUE(inLoader["duration_s"].isNull());

    recorder.attemptEnded(UpdateOutcome::TransferFailed, report);
    lines = Lines(file);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(Parsed(lines[0])["outcome"].toString(), "transfer error 0");

    // The next attempt on the same recorder starts again from a loader never entered.
    recorder.attemptStarted(Started());
    lines = Lines(file);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(Parsed(lines[1])["outcome"].toString(), "interrupted");
    EXPECT_TRUE(Parsed(lines[1])["image"].isNull());
}

TEST_F(UpdateRecorderTest, EachOutcomeHasItsText)
{
    struct Row {
        UpdateOutcome outcome;
        std::uint8_t error;
        const char* text;
        QJsonValue errorField;
    };
    const Row rows[] = {
        {UpdateOutcome::Transferred, 0, "success", QJsonValue::Null},
        {UpdateOutcome::TransferFailed, 4, "transfer error 4", 4},
        {UpdateOutcome::TransferFailed, 0, "transfer error 0", 0},
        {UpdateOutcome::Refused, 0, "refused", QJsonValue::Null},
        {UpdateOutcome::NoAnswer, 0, "no answer", QJsonValue::Null},
        {UpdateOutcome::Declined, 0, "cancelled", QJsonValue::Null},
        {UpdateOutcome::UpToDate, 0, "up to date", QJsonValue::Null},
        {UpdateOutcome::PortNotReopened, 0, "port not reopened", QJsonValue::Null},
        {UpdateOutcome::Interrupted, 0, "interrupted", QJsonValue::Null},
    };
    UpdateRecorder recorder = Recorder();
    for (const Row& row : rows) {
        UpdateReport report = Started();
        recorder.attemptStarted(report);
        report.transferError = row.error;
        recorder.attemptEnded(row.outcome, report);
    }
    const std::vector<QJsonObject> records = Records(file);
    ASSERT_EQ(records.size(), std::size(rows));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["outcome"].toString().toStdString(), rows[i].text);
        // "transfer error 0" is a header the loader gave up on: still a failure with its number.
        if (rows[i].outcome == UpdateOutcome::TransferFailed) {
            EXPECT_EQ(records[i]["error"], rows[i].errorField);
        } else {
            EXPECT_TRUE(records[i]["error"].isNull());
        }
    }
}

// What a caller reads back of the attempt (the command line's --json) is the file's line itself,
// and is kept when no file is written at all.
TEST_F(UpdateRecorderTest, TheLineReadBackIsTheFilesLineWithOrWithoutAFile)
{
    UpdateRecorder recorder = Recorder();
    UpdateRecorder unwritten("brenvo-le-he", "1.0.0/01.21.04", "COM3", "/dev/ttyUSB0", std::nullopt,
                             clock, [] { return kWallStart; });
    const UpdateReport report = Started();
    recorder.attemptStarted(report);
    unwritten.attemptStarted(report);
    clock.Advance(61500);
    recorder.attemptEnded(UpdateOutcome::Transferred, Transferred(report));
    unwritten.attemptEnded(UpdateOutcome::Transferred, Transferred(report));
    recorder.SetVersionReadBack("01.21.04", true);
    unwritten.SetVersionReadBack("01.21.04", true);

    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 1U);
    const std::string line = lines[0].substr(0, lines[0].find_last_not_of(' ') + 1);
    EXPECT_EQ(recorder.Line(), line);
    EXPECT_EQ(unwritten.Line(), line);
    EXPECT_EQ(Parsed(line)["version_read_back"].toString(), "01.21.04");
    EXPECT_EQ(Lines(file).size(), 1U) << "the recorder without a file wrote nowhere";
}

TEST_F(UpdateRecorderTest, VersionReadBackCompletesTheLineAgainAndLeavesEarlierLinesAlone)
{
    UpdateRecorder first = Recorder("COM1");
    first.attemptStarted(Started());
    first.attemptEnded(UpdateOutcome::Declined, Started());
    const std::string earlier = Lines(file).at(0);

    UpdateRecorder recorder = Recorder("COM2");
    recorder.attemptStarted(Started());
    recorder.attemptEnded(UpdateOutcome::Transferred, Transferred(Started()));
    recorder.SetVersionReadBack("01.21.04", true);
    UpdateRecorder silent = Recorder("COM3");
    silent.attemptStarted(Started());
    silent.attemptEnded(UpdateOutcome::Transferred, Transferred(Started()));
    silent.SetVersionReadBack("", false);

    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], earlier);
    EXPECT_EQ(Parsed(lines[1])["version_read_back"].toString(), "01.21.04");
    EXPECT_EQ(Parsed(lines[1])["outcome"].toString(), "success");
    EXPECT_EQ(Parsed(lines[2])["version_read_back"].toString(), "");
    EXPECT_TRUE(Parsed(lines[0])["version_read_back"].isNull());
    EXPECT_EQ(Parsed(lines[1])["verified"], QJsonValue(true));
    EXPECT_EQ(Parsed(lines[2])["verified"], QJsonValue(false));
    EXPECT_TRUE(Parsed(lines[0])["verified"].isNull()) << "not asked";
    // Right after the version read back, so that a reader of the line finds the two together.
    EXPECT_NE(lines[1].find(R"("version_read_back":"01.21.04","verified":true})"),
              std::string::npos)
        << lines[1];
}

TEST_F(UpdateRecorderTest, LargestValuesStillFitTheRoomReservedAtTheStart)
{
    UpdateRecorder recorder = Recorder();
    UpdateReport report = Started("", "");
    recorder.attemptStarted(report);
    report.imageIndex = 2147483647;
    report.transferSpeed = 4294967295U;
    report.blocks = 65535;
    report.resends = 4294967295U;
    report.restarts = 4294967295U;
    report.transferError = 255;
    clock.Advance(4294967295U);
    recorder.attemptEnded(UpdateOutcome::TransferFailed, report);
    recorder.SetVersionReadBack(std::string(40, '\x01'), false);

    const std::vector<QJsonObject> records = Records(file);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["outcome"].toString(), "transfer error 255");
    EXPECT_EQ(records[0]["version_read_back"].toString().size(), 16);
}

TEST_F(UpdateRecorderTest, DirectoriesItCreatesAreTheUsersAlone)
{
    UpdateRecorder recorder = Recorder();
    recorder.attemptStarted(Started());
    for (const auto& made : {dir / "state", dir / "state/brenvo"}) {
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700U) << made;
    }
}

TEST_F(UpdateRecorderTest, UnwritablePlaceNeitherThrowsNorWritesElsewhere)
{
    testing::WriteFile(dir / "state", "a file where a folder should be");
    UpdateRecorder recorder = Recorder();
    EXPECT_NO_THROW({
        recorder.attemptStarted(Started());
        recorder.attemptEnded(UpdateOutcome::Transferred, Started());
        recorder.SetVersionReadBack("01.21.04", true);
    });
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A full disk, as the kernel shows it to a writer: the append is cut short.
TEST_F(UpdateRecorderTest, ShortAppendIsUndoneAndTheAttemptLeavesNoLine)
{
    UpdateRecorder first = Recorder();
    first.attemptStarted(Started());
    first.attemptEnded(UpdateOutcome::Declined, Started());
    const std::string before = Contents(file);

    // The file may grow by 40 bytes only; a write beyond raises SIGXFSZ unless ignored.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = before.size() + 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    UpdateRecorder recorder = Recorder();
    recorder.attemptStarted(Started());
    recorder.attemptEnded(UpdateOutcome::Transferred, Started());

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(Contents(file), before);
}

// A writer killed while its printer is in the loader leaves a whole line that says so; a writer
// killed halfway through its own append leaves a torn tail that the next writer cuts off.
TEST_F(UpdateRecorderTest, KilledWriterLeavesWholeLines)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UpdateRecorder recorder = Recorder("COM1");
        recorder.attemptStarted(Started());
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    {
        std::ofstream torn(file, std::ios::binary | std::ios::app);
        torn << R"({"time":"2026-03-01T08:30:05Z","program":"brenvo-)";
    }
    UpdateRecorder recorder = Recorder("COM2");
    recorder.attemptStarted(Started());
    recorder.attemptEnded(UpdateOutcome::Transferred, Started());

    const std::vector<QJsonObject> records = Records(file);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]["port"].toString(), "COM1");
    EXPECT_EQ(records[0]["outcome"].toString(), "interrupted");
    EXPECT_EQ(records[1]["port"].toString(), "COM2");
    EXPECT_EQ(records[1]["outcome"].toString(), "success");
}

// Time that never moves, while a sleep on it lets the other threads run: writers that contend
// for the lock wait as long as it takes, whatever the machine's load, and nothing here depends
// on the lock's bound (LockedRecordTest looks at that).
class StillClock final : public platform::Clock {
public:
    platform::Millis TickCount() override { return 0; }
    void Sleep(platform::Millis) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Several printers at once, each with its recorder on its own thread, rewriting lines while the
// others append: every attempt ends up as one whole line of its own.
TEST_F(UpdateRecorderTest, ConcurrentWritersNeitherInterleaveNorOverwriteEachOther)
{
    constexpr int kWriters = 8;
    constexpr int kAttempts = 25;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            StillClock own;
            UpdateRecorder recorder("brenvo-lp", "1.0.0/02.20.00", "COM" + std::to_string(w),
                                    "rfc2217://server:" + std::to_string(7000 + w), file, own);
            for (int a = 0; a < kAttempts; ++a) {
                UpdateReport report = Started("10073", "02.00." + std::to_string(a));
                recorder.attemptStarted(report);
                report.blocks = static_cast<std::uint16_t>(a);
                recorder.attemptEnded(UpdateOutcome::Transferred, report);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::vector<QJsonObject> records = Records(file);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kWriters * kAttempts));
    std::set<std::pair<QString, int>> seen;
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r["outcome"].toString(), "success");
        EXPECT_EQ(r["version_before"].toString(), "02.00." + QString::number(r["blocks"].toInt()));
        seen.insert({r["port"].toString(), r["blocks"].toInt()});
    }
    EXPECT_EQ(seen.size(), records.size());
}

struct PathCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
};

void PrintTo(const PathCase& row, std::ostream* out)
{
    *out << row.name;
}

class DefaultRecordFileTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DefaultRecordFileTest, FollowsTheStateDirectory)
{
    const auto& env = GetParam().env;
    const auto found =
        DefaultRecordFile([&](const std::string& name) -> std::optional<std::string> {
            if (auto it = env.find(name); it != env.end()) {
                return it->second;
            }
            return std::nullopt;
        });
    ASSERT_EQ(found.has_value(), GetParam().path.has_value());
    if (found) {
        EXPECT_EQ(found->string(), *GetParam().path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DefaultRecordFileTest,
    ::testing::Values(
        PathCase{"StateHome",
                 {{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/t"}},
                 "/srv/state/brenvo/updates.jsonl"},
        PathCase{"RelativeStateHomeIsIgnored",
                 {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/t"}},
                 "/home/t/.local/state/brenvo/updates.jsonl"},
        PathCase{"EmptyStateHomeIsIgnored",
                 {{"XDG_STATE_HOME", ""}, {"HOME", "/home/t"}},
                 "/home/t/.local/state/brenvo/updates.jsonl"},
        PathCase{"HomeOnly", {{"HOME", "/home/t"}}, "/home/t/.local/state/brenvo/updates.jsonl"},
        PathCase{"RelativeHomeIsIgnored", {{"HOME", "home/t"}}, std::nullopt},
        PathCase{"Nothing", {}, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::history
