// The update command's steps in virtual time, against a scripted printer and a view that
// answers the questions: which questions and messages come, in which order, what reaches the
// wire, at which speed the port is reopened, and whether the program ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedLink.h"
#include "printer/PrinterProtocol.h"
#include "update/UpdateCommand.h"
#include "variants/VariantConfig.h"

namespace brenvo::update {

using printer::kEsc;
using printer::kIdentifyCommand;
using printer::kInformationCommand;
using printer::kInterfaceCommand;
using printer::PrinterProtocol;

using variants::FirmwareImage;
using variants::VariantConfig;
using variants::VariantEthE;
using variants::VariantLeHe;
using variants::VariantLp;

namespace {

using platform::MessageBoxRequest;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;
using testing::Burst;
using testing::Bytes;
using testing::Millis;
using testing::ScriptedLink;

constexpr Millis kStart = 100000;

const std::string kConversion =
    "Conversão de impressora L/M/H para novo modelo L-e/H-e.\r\nEsse procedimento não poderá ser "
    "desfeito!\r\n\nDeseja continuar?";
const std::string kUpToDate = "Impressora já possui versão atualizada!\r\n\nDeseja continuar?";
const std::string kMinimum = "Somente para impressora V.02.10.00\r\n ou superior";
const std::string kConfirm = "Confirma atualização?";
const std::string kTryAgain = "Tente novamente!";
const std::string kSerialOnly =
    "Impressoras até a V.02.00.05 só podem\r\nser atualizadas pela porta serial";
const std::string kSuccess =
    "Arquivo transferido com sucesso!\r\n\nDesligue e ligue a impressora para que a\r\n"
    "atualização seja finalizada!";

// The printer as the command meets it.
struct Printer {
    std::string code = "10078";
    std::string version = "01.20.00";
    std::optional<std::uint8_t> interfaceByte = '1';  // nothing: no answer
    bool answersInformation = true;                   // the presence check
    bool answersLoaderEntry = true;
    std::optional<Bytes> blockAnswer{};  // to every data frame; acknowledged when unset
};

Bytes InterfaceReply(std::uint8_t value)
{
    Bytes reply(12, 0x30);
    reply[10] = value;
    return reply;
}

// Answers the window's questions and records everything the command shows or does to it.
struct RecordingView final : UpdateView {
    std::map<std::string, MsgResult> answers;  // by text; Yes/Ok otherwise
    std::vector<MessageBoxRequest> boxes;
    std::vector<std::string> events;
    std::string port = "COM3";

    MsgResult Show(const MessageBoxRequest& request) override
    {
        boxes.push_back(request);
        events.push_back("box " + request.text);
        if (onShow) {
            onShow(request);
        }
        if (auto it = answers.find(request.text); it != answers.end()) {
            return it->second;
        }
        return request.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }
    MsgResult Ask(UpdateQuestion question, const MessageBoxRequest& request) override
    {
        questions.push_back(question);
        return Show(request);
    }
    void PrepareForTransfer() override { events.emplace_back("prepare"); }
    void transferStarted(std::uint16_t blockCount) override
    {
        events.push_back("started " + std::to_string(blockCount));
    }
    void blockStarting(std::uint16_t block) override { blocks.push_back(block); }
    void blocksDone() override { events.emplace_back("done"); }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& b : boxes) {
            texts.push_back(b.text);
        }
        return texts;
    }
    std::vector<std::uint16_t> blocks;
    std::vector<UpdateQuestion> questions;  // each question's kind, in the order asked
    // Told of every box as it opens, before it is answered.
    std::function<void(const MessageBoxRequest&)> onShow;
};

class UpdateCommandTest : public ::testing::Test {
protected:
    // Identifies `printer` as the watcher would have, then runs the command.
    UpdateOutcome Run(const VariantConfig& variant, const Printer& printer)
    {
        protocol_.emplace(link, variant, clock);
        inCommand = false;
        link.respond = [this, printer](const Bytes& frame, Millis) {
            return Answer(printer, frame);
        };
        EXPECT_TRUE(protocol_->IdentifyPrinter(0));
        link.written.clear();
        link.purges.clear();
        inCommand = true;
        return RunUpdate(
            UpdateCollaborators{
                .variant = variant,
                .protocol = *protocol_,
                .link = link,
                .port = view.port,
                .takesSpeed =
                    [this](std::uint32_t speed) {
                        // Tried from another thread, as the watcher's identification would: the
                        // command's own thread holds it, if anyone does.
                        bool held = false;
                        std::thread([this, &held] {
                            const std::unique_lock<std::mutex> attempt(protocol_->ExchangeLock(),
                                                                       std::try_to_lock);
                            held = !attempt.owns_lock();
                        }).join();
                        speedChecks.push_back({speed, held});
                        return !portFastest || speed <= *portFastest;
                    },
                .reopenPort =
                    [this](std::uint32_t speed, Millis retryFor) {
                        reopened.push_back({view.port, speed, clock.TickCount(), retryFor});
                        clock.Advance(reopenTakes);
                        return reopenSucceeds;
                    },
                .stopWatcher = [this] { ++watcherStops; },
                .clock = clock,
                .observer = observer,
                .ending = ending,
                .enterLoader = enterLoader,
                .stopBeforeLoader = planOnly,
            },
            view);
    }

    std::vector<Burst> Answer(const Printer& printer, const Bytes& frame) const
    {
        const auto reply = [](Bytes bytes) { return std::vector<Burst>{{40, std::move(bytes)}}; };
        if (frame.size() == 2 && frame[1] == kIdentifyCommand) {
            return reply(testing::IdentifyReply(printer.code));
        }
        if (frame.size() == 2 && frame[1] == kInformationCommand) {
            return printer.answersInformation || !inCommand
                       ? reply(testing::InformationReply(printer.version))
                       : std::vector<Burst>{};
        }
        if (frame.size() == 2 && frame[1] == kInterfaceCommand) {
            return printer.interfaceByte ? reply(InterfaceReply(*printer.interfaceByte))
                                         : std::vector<Burst>{};
        }
        if (frame[0] == 0x1C) {
            return printer.answersLoaderEntry ? reply({0x06}) : std::vector<Burst>{};
        }
        if (frame[0] == 0x01 && !dataFrameAnswers.empty()) {
            Bytes next = dataFrameAnswers.front();
            dataFrameAnswers.erase(dataFrameAnswers.begin());
            return reply(std::move(next));
        }
        if (frame[0] == 0x01 && printer.blockAnswer) {
            return reply(*printer.blockAnswer);
        }
        return reply({0x06, 0x00});
    }

    // First bytes of the frames written since the command started: 0x1B commands by their
    // second byte, loader frames by their first.
    std::vector<std::uint8_t> Kinds() const
    {
        std::vector<std::uint8_t> kinds;
        for (const auto& w : link.written) {
            const std::uint8_t kind = w.frame[0] == kEsc ? w.frame[1] : w.frame[0];
            if (kinds.empty() || kind != 0x01 || kinds.back() != 0x01) {
                kinds.push_back(kind);
            }
        }
        return kinds;
    }

    struct Reopen {
        std::string name;
        std::uint32_t speed;
        Millis at;
        Millis retryFor;
    };

    platform::VirtualClock clock{kStart};
    ScriptedLink link{clock};
    std::optional<PrinterProtocol> protocol_;
    RecordingView view;
    // The fastest speed the port takes, as a network server whose line cannot go faster; every
    // speed when unset.
    std::optional<std::uint32_t> portFastest;
    struct SpeedCheck {
        std::uint32_t speed;
        bool exchangeHeld;  // so that no identification could go out meanwhile
    };
    std::vector<SpeedCheck> speedChecks;
    std::vector<Reopen> reopened;
    bool reopenSucceeds = true;
    Millis reopenTakes = 0;  // as a network port that lets go of the old connection late
    int watcherStops = 0;
    UpdateObserver* observer = nullptr;
    std::function<bool()> ending;
    std::function<bool()> enterLoader;
    // Answers to the data frames in turn, before the printer's blockAnswer applies.
    mutable std::vector<Bytes> dataFrameAnswers;
    bool inCommand = false;  // the identification before it is over
    bool planOnly = false;
};

// The whole road for each build's printer one version behind: questions, frames, speed, progress.
TEST_F(UpdateCommandTest, UpdatesAPrinterOneVersionBehindAndEndsTheProgram)
{
    EXPECT_EQ(Run(VariantLeHe(), Printer{}), UpdateOutcome::Transferred);

    EXPECT_EQ(view.Texts(), (std::vector<std::string>{kConfirm, kSuccess}));
    EXPECT_EQ(view.boxes[0].caption, "Confirmação");
    EXPECT_EQ(view.boxes[0].icon, MsgIcon::Question);
    EXPECT_EQ(view.boxes[0].defaultButton, MsgResult::Yes);
    EXPECT_EQ(view.boxes[1].caption, "Aviso");
    EXPECT_EQ(view.boxes[1].icon, MsgIcon::Information);
    EXPECT_EQ(view.boxes[1].buttons, MsgButtons::Ok);

    // Presence check, interface query, loader entry, header, the blocks, the end frame.
    EXPECT_EQ(Kinds(), (std::vector<std::uint8_t>{0xC7, 0xE5, 0x1C, 0x02, 0x01, 0x03}));
    EXPECT_EQ(watcherStops, 1);
    ASSERT_EQ(reopened.size(), 1U);
    EXPECT_EQ(reopened[0].name, "COM3");
    EXPECT_EQ(reopened[0].speed, 57600U);

    // The loader gets 15 s after the reopen; the port is purged just before the header.
    const auto header = std::find_if(link.written.begin(), link.written.end(),
                                     [](const auto& w) { return w.frame[0] == 0x02; });
    ASSERT_NE(header, link.written.end());
    EXPECT_EQ(platform::Elapsed(reopened[0].at, header->at), 15000U);
    EXPECT_EQ(link.purges.back(), header->at);

    EXPECT_EQ(view.events.front(), "box " + kConfirm);
    EXPECT_EQ(view.events[1], "prepare");
    EXPECT_EQ(view.events[2], "started 171");
    EXPECT_EQ(view.events[3], "done");
    ASSERT_EQ(view.blocks.size(), 171U);
    EXPECT_EQ(view.blocks.back(), 170);
}

TEST_F(UpdateCommandTest, SendsTheImageThatTheModelCodeSelects)
{
    for (const auto& [code, index] : std::vector<std::pair<std::string, int>>{
             {"10078", 0}, {"10079", 1}, {"10070", 0}, {"10072", 1}}) {
        SCOPED_TRACE(code);
        link.written.clear();
        view = RecordingView{};
        ASSERT_EQ(Run(VariantLeHe(), Printer{.code = code}), UpdateOutcome::Transferred);
        const FirmwareImage& image = VariantLeHe().images[static_cast<std::size_t>(index)];
        Bytes sent;
        for (const auto& w : link.written) {
            if (w.frame[0] == 0x01) {
                sent.insert(sent.end(), w.frame.begin() + 3, w.frame.end() - 1);
            }
        }
        ASSERT_GE(sent.size(), image.length);
        EXPECT_TRUE(std::equal(image.bytes, image.bytes + image.length, sent.begin()));
    }
}

// Which questions and refusals each build puts before the update, and where No leads.
struct GateCase {
    const char* name;
    const VariantConfig& (*variant)();
    Printer printer;
    std::map<std::string, MsgResult> answers;
    std::vector<std::string> texts;  // every box shown, in order
    UpdateOutcome outcome;
    std::optional<std::uint32_t> speed;  // the reopen's, when it came to that
    std::optional<std::uint32_t> portFastest{};
};

void PrintTo(const GateCase& row, std::ostream* out)
{
    *out << row.name;
}

class UpdateGateTest : public UpdateCommandTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UpdateGateTest, AsksRefusesOrGoesOn)
{
    const GateCase& c = GetParam();
    view.answers = c.answers;
    portFastest = c.portFastest;
    EXPECT_EQ(Run(c.variant(), c.printer), c.outcome);
    EXPECT_EQ(view.Texts(), c.texts);
    if (c.speed) {
        ASSERT_EQ(reopened.size(), 1U);
        EXPECT_EQ(reopened[0].speed, *c.speed);
        // The port was found to take it first.
        ASSERT_EQ(speedChecks.size(), 1U);
        EXPECT_EQ(speedChecks[0].speed, *c.speed);
    } else {
        EXPECT_TRUE(reopened.empty());
    }
    // Until the loader entry the watcher keeps following the printer.
    const bool loaderEntered = std::any_of(link.written.begin(), link.written.end(),
                                           [](const auto& w) { return w.frame[0] == 0x1C; });
    EXPECT_EQ(watcherStops, loaderEntered ? 1 : 0);
    EXPECT_EQ(EnteredLoader(c.outcome), c.speed.has_value());
}

const GateCase kGateCases[] = {
    {"LeHeConversionAsksOnlyThat",
     VariantLeHe,
     {.code = "10071", .version = "01.30.00"},
     {},
     {kConversion, kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600},
    {"LeHeConversionDeclined",
     VariantLeHe,
     {.code = "10070"},
     {{kConversion, MsgResult::No}},
     {kConversion},
     UpdateOutcome::Declined,
     {}},
    {"LeHeSameVersionAsks",
     VariantLeHe,
     {.version = "01.21.04"},
     {},
     {kUpToDate, kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600},
    // Left alone because it needs nothing: an outcome of its own, not a cancelled update.
    {"LeHeSameVersionLeftAlone",
     VariantLeHe,
     {.version = "01.21.04"},
     {{kUpToDate, MsgResult::No}},
     {kUpToDate},
     UpdateOutcome::UpToDate,
     {}},
    {"EthENewerLeftAlone",
     VariantEthE,
     {.code = "10077", .version = "02.61.00"},
     {{kUpToDate, MsgResult::No}},
     {kUpToDate},
     UpdateOutcome::UpToDate,
     {}},
    // Reinstalled, then declined at the confirmation: cancelled, as any No there.
    {"LeHeSameVersionConfirmationDeclined",
     VariantLeHe,
     {.version = "01.21.04"},
     {{kConfirm, MsgResult::No}},
     {kUpToDate, kConfirm},
     UpdateOutcome::Declined,
     {}},
    {"ConfirmationDeclined",
     VariantLeHe,
     {.version = "01.21.03"},
     {{kConfirm, MsgResult::No}},
     {kConfirm},
     UpdateOutcome::Declined,
     {}},
    {"EthEMinimumPasses",
     VariantEthE,
     {.code = "10077", .version = "02.10.00"},
     {},
     {kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600},
    {"EthEBelowMinimumRefused",
     VariantEthE,
     {.code = "10077", .version = "02.09.99"},
     {},
     {kMinimum},
     UpdateOutcome::Refused,
     {}},
    {"EthENewerGetsTheQuestionNotTheRefusal",
     VariantEthE,
     {.code = "10077", .version = "02.61.00"},
     {},
     {kUpToDate, kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600},
    {"LpOldOnOtherInterfaceRefused",
     VariantLp,
     {.code = "10073", .version = "02.00.05", .interfaceByte = '2'},
     {},
     {kConfirm, kSerialOnly},
     UpdateOutcome::Refused,
     {}},
    {"LpNewerOnOtherInterfaceAtTheFastSpeed",
     VariantLp,
     {.code = "10073", .version = "02.00.06", .interfaceByte = '2'},
     {},
     {kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     115200},
    {"LpOldOnSerialPort",
     VariantLp,
     {.code = "10073", .version = "02.00.05", .interfaceByte = '1'},
     {},
     {kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600},
    {"NoInterfaceAnswerMeansSerialPort",
     VariantLp,
     {.code = "10073", .version = "02.00.05", .interfaceByte = std::nullopt},
     {},
     {kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600},
    {"OtherInterfaceOnLeHeAtTheFastSpeed",
     VariantLeHe,
     {.interfaceByte = '2'},
     {},
     {kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     115200},
    {"SilentPresenceCheck",
     VariantLeHe,
     {.answersInformation = false},
     {},
     {kConfirm, kTryAgain},
     UpdateOutcome::NoAnswer,
     {}},
    {"SilentLoaderEntry",
     VariantLeHe,
     {.answersLoaderEntry = false},
     {},
     {kConfirm, kTryAgain},
     UpdateOutcome::NoAnswer,
     {}},
    {"TransferErrorEndsTheProgram",
     VariantLeHe,
     {.blockAnswer = Bytes{0x15, 0x04}},
     {},
     {kConfirm, "Erro ao transferir arquivo [3]."},
     UpdateOutcome::TransferFailed,
     57600},
    // The loader will listen at the transfer speed alone: a port that cannot run the line at it
    // is a refusal while the printer still has its firmware.
    {"PortSlowerThanTheTransferSpeed",
     VariantLeHe,
     {},
     {},
     {kConfirm, "A porta COM3 não aceita 57600 bit/s."},
     UpdateOutcome::Refused,
     {},
     9600},
    {"PortSlowerThanTheFastTransferSpeed",
     VariantLp,
     {.code = "10073", .version = "02.00.06", .interfaceByte = '2'},
     {},
     {kConfirm, "A porta COM3 não aceita 115200 bit/s."},
     UpdateOutcome::Refused,
     {},
     57600},
    {"PortAtTheTransferSpeedGoesOn",
     VariantLeHe,
     {},
     {},
     {kConfirm, kSuccess},
     UpdateOutcome::Transferred,
     57600,
     57600},
};

// The report of the attempt, as its observers hear it, and whether the loader was asked for.
struct ReportKeeper final : UpdateObserver {
    void loaderEntering(const UpdateReport& entering) override { report = entering; }
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& ended) override
    {
        (void)outcome;
        report = ended;
    }
    UpdateReport report;
};

// A plan takes every gate and question as the run does, by the same steps: it ends where the run
// would have entered the loader, with the image and speed that the run gives the loader, and
// otherwise exactly as the run ends.
TEST_P(UpdateGateTest, APlanDecidesAsTheRunAndStopsBeforeTheLoader)
{
    const GateCase& c = GetParam();
    portFastest = c.portFastest;
    ReportKeeper ran;
    observer = &ran;
    bool askedForLoader = false;
    enterLoader = [&askedForLoader] {
        askedForLoader = true;
        return true;
    };
    view.answers = c.answers;
    const UpdateOutcome run = Run(c.variant(), c.printer);
    const std::vector<std::uint8_t> runKinds = Kinds();
    const std::vector<std::string> runTexts = view.Texts();
    const bool runEntered = askedForLoader;

    ReportKeeper planned;
    observer = &planned;
    askedForLoader = false;
    planOnly = true;
    view = RecordingView{};
    view.answers = c.answers;
    reopened.clear();
    const UpdateOutcome plan = Run(c.variant(), c.printer);

    EXPECT_TRUE(reopened.empty());
    EXPECT_FALSE(askedForLoader);
    EXPECT_FALSE(EnteredLoader(plan));
    const auto entry = std::find(runKinds.begin(), runKinds.end(), std::uint8_t{0x1C});
    EXPECT_EQ(Kinds(), std::vector<std::uint8_t>(runKinds.begin(), entry));
    if (runEntered) {
        EXPECT_EQ(plan, UpdateOutcome::WouldEnterLoader);
        // The questions and messages up to the loader entry, and none after.
        EXPECT_EQ(view.Texts(), std::vector<std::string>(runTexts.begin(), runTexts.end() - 1));
        EXPECT_EQ(planned.report.transferSpeed, ran.report.transferSpeed);
        EXPECT_EQ(planned.report.imageIndex, ran.report.imageIndex);
    } else {
        EXPECT_EQ(plan, run);
        EXPECT_EQ(view.Texts(), runTexts);
        EXPECT_EQ(planned.report.transferSpeed, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, UpdateGateTest, ::testing::ValuesIn(kGateCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The port is asked for the transfer speed once the interface query has chosen it, under the
// exchange lock, as the watcher still runs. One that does not take it is an error the user is
// told of, naming the port and the speed; nothing more is sent, the watcher goes on following
// the printer, and the attempt ends without an image or a speed.
TEST_F(UpdateCommandTest, PortThatDoesNotTakeTheTransferSpeedKeepsThePrinterOutOfItsLoader)
{
    ReportKeeper attempt;
    observer = &attempt;
    portFastest = 19200;
    EXPECT_EQ(Run(VariantLeHe(), Printer{}), UpdateOutcome::Refused);

    ASSERT_EQ(speedChecks.size(), 1U);
    EXPECT_EQ(speedChecks[0].speed, 57600U);
    EXPECT_TRUE(speedChecks[0].exchangeHeld);
    EXPECT_EQ(Kinds(), (std::vector<std::uint8_t>{0xC7, 0xE5}));
    EXPECT_EQ(watcherStops, 0);
    EXPECT_TRUE(reopened.empty());
    EXPECT_EQ(attempt.report.transferSpeed, 0U);
    EXPECT_EQ(attempt.report.imageIndex, -1);

    ASSERT_EQ(view.boxes.size(), 2U);
    const MessageBoxRequest& told = view.boxes[1];
    EXPECT_EQ(told.text, "A porta COM3 não aceita 57600 bit/s.");
    EXPECT_EQ(told.caption, "Erro");
    EXPECT_EQ(told.icon, MsgIcon::Error);
    EXPECT_EQ(told.buttons, MsgButtons::Ok);
}

// Whoever answers tells the questions apart by their kind, never by their words; messages are no
// questions.
TEST_F(UpdateCommandTest, EachQuestionComesWithItsKind)
{
    const std::vector<std::pair<Printer, std::vector<UpdateQuestion>>> rows{
        {Printer{.code = "10070"}, {UpdateQuestion::Conversion, UpdateQuestion::Confirmation}},
        {Printer{.version = "01.21.04"},
         {UpdateQuestion::AlreadyUpToDate, UpdateQuestion::Confirmation}},
        {Printer{.answersInformation = false}, {UpdateQuestion::Confirmation}},
    };
    for (const auto& [printer, kinds] : rows) {
        view = RecordingView{};
        Run(VariantLeHe(), printer);
        EXPECT_EQ(view.questions, kinds) << printer.code << " " << printer.version;
        const auto asked = std::count_if(view.boxes.begin(), view.boxes.end(), [](const auto& b) {
            return b.buttons == MsgButtons::YesNo;
        });
        EXPECT_EQ(static_cast<std::size_t>(asked), kinds.size());
    }
}

TEST_F(UpdateCommandTest, QuestionsThatWarnDefaultToNo)
{
    view.answers = {{kConversion, MsgResult::Yes}};
    Run(VariantLeHe(), Printer{.code = "10070"});
    ASSERT_GE(view.boxes.size(), 1U);
    EXPECT_EQ(view.boxes[0].caption, "Aviso");
    EXPECT_EQ(view.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(view.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(view.boxes[0].defaultButton, MsgResult::No);

    view = RecordingView{};
    Run(VariantEthE(), Printer{.code = "10077", .version = "02.09.99"});
    ASSERT_EQ(view.boxes.size(), 1U);
    EXPECT_EQ(view.boxes[0].icon, MsgIcon::Warning);
    EXPECT_EQ(view.boxes[0].buttons, MsgButtons::Ok);
}

// The loader's start-up runs from its entry. A reopen that has to wait for a network port spends
// part of it, and the header still goes when it would have gone; a reopen that took all of it
// is followed by the header at once.
TEST_F(UpdateCommandTest, LoaderStartUpRunsFromTheEntryAndTheReopenMayUseIt)
{
    for (const Millis takes : {Millis{0}, Millis{4000}, Millis{15000}, Millis{21000}}) {
        SCOPED_TRACE(takes);
        reopened.clear();
        reopenTakes = takes;
        ASSERT_EQ(Run(VariantLeHe(), Printer{}), UpdateOutcome::Transferred);
        ASSERT_EQ(reopened.size(), 1U);
        EXPECT_EQ(reopened[0].retryFor, 15000U) << "the whole start-up, as nothing used it yet";

        const auto entry = std::find_if(link.written.begin(), link.written.end(),
                                        [](const auto& w) { return w.frame[0] == 0x1C; });
        const auto header = std::find_if(link.written.begin(), link.written.end(),
                                         [](const auto& w) { return w.frame[0] == 0x02; });
        ASSERT_NE(header, link.written.end());
        EXPECT_EQ(platform::Elapsed(reopened[0].at, header->at), std::max<Millis>(15000, takes));
        // The entry's answer came, and its wait ended, before the reopen began.
        EXPECT_GT(platform::Elapsed(entry->at, reopened[0].at), 0U);
        EXPECT_EQ(link.purges.back(), header->at);
    }
}

TEST_F(UpdateCommandTest, PortThatWillNotReopenIsNamedAndNothingMoreIsSent)
{
    reopenSucceeds = false;
    EXPECT_EQ(Run(VariantLeHe(), Printer{}), UpdateOutcome::PortNotReopened);
    EXPECT_EQ(view.Texts(), (std::vector<std::string>{kConfirm, "Erro ao abrir porta COM3."}));
    EXPECT_EQ(view.boxes.back().caption, "Erro");
    EXPECT_EQ(view.boxes.back().icon, MsgIcon::Error);
    EXPECT_EQ(Kinds(), (std::vector<std::uint8_t>{0xC7, 0xE5, 0x1C}));
    EXPECT_TRUE(EnteredLoader(UpdateOutcome::PortNotReopened));
}

TEST_F(UpdateCommandTest, SilentLoaderEntryCanBeTriedAgain)
{
    EXPECT_EQ(Run(VariantLeHe(), Printer{.answersLoaderEntry = false}), UpdateOutcome::NoAnswer);
    EXPECT_FALSE(EnteredLoader(UpdateOutcome::NoAnswer));
    // The second press runs every step again; the view sees no preparation either time.
    EXPECT_EQ(Run(VariantLeHe(), Printer{.answersLoaderEntry = false}), UpdateOutcome::NoAnswer);
    EXPECT_EQ(watcherStops, 2);
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(), "prepare"), 0);
    EXPECT_EQ(Kinds(), (std::vector<std::uint8_t>{0xC7, 0xE5, 0x1C}));
}

// Writes the milestones into the view's events, so that their order against the questions, the
// transfer and the final message shows; keeps the reports it was given.
struct MilestoneLog final : UpdateObserver {
    explicit MilestoneLog(std::vector<std::string>& events) : events_(events) {}
    void attemptStarted(const UpdateReport& report) override
    {
        started = report;
        events_.emplace_back("attempt started");
    }
    void questionsAnswered() override { events_.emplace_back("questions answered"); }
    void loaderEntering(const UpdateReport& report) override
    {
        entering = report;
        events_.emplace_back("loader entering");
    }
    void attemptEnded(UpdateOutcome outcome, const UpdateReport& report) override
    {
        ended = report;
        events_.push_back("attempt ended " + std::to_string(static_cast<int>(outcome)));
    }

    UpdateReport started;
    std::optional<UpdateReport> entering;
    std::optional<UpdateReport> ended;

private:
    std::vector<std::string>& events_;
};

std::string Ended(UpdateOutcome outcome)
{
    return "attempt ended " + std::to_string(static_cast<int>(outcome));
}

struct MilestoneCase {
    const char* name;
    const VariantConfig& (*variant)();
    Printer printer;
    std::map<std::string, MsgResult> answers;
    bool reopenSucceeds;
    UpdateOutcome outcome;
    std::vector<std::string> events;  // milestones, boxes and the view's transfer steps
    UpdateReport report;              // what the attempt's end is told
};

void PrintTo(const MilestoneCase& row, std::ostream* out)
{
    *out << row.name;
}

class MilestoneTest : public UpdateCommandTest,
                      public ::testing::WithParamInterface<MilestoneCase> {};

TEST_P(MilestoneTest, AreToldOnceInOrderAndBeforeTheFinalMessage)
{
    const MilestoneCase& c = GetParam();
    MilestoneLog log(view.events);
    observer = &log;
    view.answers = c.answers;
    reopenSucceeds = c.reopenSucceeds;
    EXPECT_EQ(Run(c.variant(), c.printer), c.outcome);
    EXPECT_EQ(view.events, c.events);

    EXPECT_EQ(log.started.modelCode, c.report.modelCode);
    EXPECT_EQ(log.started.versionBefore, c.report.versionBefore);
    EXPECT_EQ(log.started.imageIndex, -1);
    ASSERT_TRUE(log.ended.has_value());
    const UpdateReport& r = *log.ended;
    EXPECT_EQ(r.modelCode, c.report.modelCode);
    EXPECT_EQ(r.versionBefore, c.report.versionBefore);
    EXPECT_EQ(r.conversion, c.report.conversion);
    EXPECT_EQ(r.imageIndex, c.report.imageIndex);
    EXPECT_EQ(r.transferSpeed, c.report.transferSpeed);
    EXPECT_EQ(r.blocks, c.report.blocks);
    EXPECT_EQ(r.resends, 0U);
    EXPECT_EQ(r.restarts, 0U);
    EXPECT_EQ(r.transferError, c.report.transferError);
    // The loader entry is told which image goes at which speed, before anything can cut the
    // attempt short.
    if (log.entering) {
        EXPECT_EQ(log.entering->imageIndex, c.report.imageIndex);
        EXPECT_EQ(log.entering->transferSpeed, c.report.transferSpeed);
    }
}

UpdateReport Report(std::string code, std::string version, int image, std::uint32_t speed,
                    std::uint16_t blocks, std::uint8_t error = 0, bool conversion = false)
{
    UpdateReport r;
    r.modelCode = std::move(code);
    r.versionBefore = std::move(version);
    r.conversion = conversion;
    r.imageIndex = image;
    r.transferSpeed = speed;
    r.blocks = blocks;
    r.transferError = error;
    return r;
}

const MilestoneCase kMilestoneCases[] = {
    {"Declined",
     VariantLeHe,
     {},
     {{kConfirm, MsgResult::No}},
     true,
     UpdateOutcome::Declined,
     {"attempt started", "box " + kConfirm, Ended(UpdateOutcome::Declined)},
     Report("10078", "01.20.00", -1, 0, 0)},
    {"ConversionDeclined",
     VariantLeHe,
     {.code = "10070"},
     {{kConversion, MsgResult::No}},
     true,
     UpdateOutcome::Declined,
     {"attempt started", "box " + kConversion, Ended(UpdateOutcome::Declined)},
     Report("10070", "01.20.00", -1, 0, 0, 0, true)},
    {"RefusedBeforeAnyQuestion",
     VariantEthE,
     {.code = "10077", .version = "02.09.99"},
     {},
     true,
     UpdateOutcome::Refused,
     {"attempt started", Ended(UpdateOutcome::Refused), "box " + kMinimum},
     // These builds take the version's ninth character too.
     Report("10077", "02.09.99X", -1, 0, 0)},
    {"RefusedAfterTheInterfaceQuery",
     VariantLp,
     {.code = "10073", .version = "02.00.05", .interfaceByte = '2'},
     {},
     true,
     UpdateOutcome::Refused,
     {"attempt started", "box " + kConfirm, Ended(UpdateOutcome::Refused), "box " + kSerialOnly},
     Report("10073", "02.00.05X", -1, 0, 0)},
    {"PresenceCheckUnanswered",
     VariantLeHe,
     {.answersInformation = false},
     {},
     true,
     UpdateOutcome::NoAnswer,
     {"attempt started", "box " + kConfirm, Ended(UpdateOutcome::NoAnswer), "box " + kTryAgain},
     Report("10078", "01.20.00", -1, 0, 0)},
    {"LoaderEntryUnanswered",
     VariantLeHe,
     {.answersLoaderEntry = false},
     {},
     true,
     UpdateOutcome::NoAnswer,
     {"attempt started", "box " + kConfirm, "questions answered", "loader entering",
      Ended(UpdateOutcome::NoAnswer), "box " + kTryAgain},
     Report("10078", "01.20.00", 0, 57600, 0)},
    {"PortNotReopened",
     VariantLeHe,
     {.code = "10079"},
     {},
     false,
     UpdateOutcome::PortNotReopened,
     {"attempt started", "box " + kConfirm, "questions answered", "loader entering", "prepare",
      Ended(UpdateOutcome::PortNotReopened), "box Erro ao abrir porta COM3."},
     Report("10079", "01.20.00", 1, 57600, 0)},
    {"TransferFailed",
     VariantLeHe,
     {.interfaceByte = '2', .blockAnswer = Bytes{0x15, 0x04}},
     {},
     true,
     UpdateOutcome::TransferFailed,
     {"attempt started", "box " + kConfirm, "questions answered", "loader entering", "prepare",
      "started 171", Ended(UpdateOutcome::TransferFailed), "box Erro ao transferir arquivo [3]."},
     Report("10078", "01.20.00", 0, 115200, 171, 3)},
    {"Transferred",
     VariantLeHe,
     {},
     {},
     true,
     UpdateOutcome::Transferred,
     {"attempt started", "box " + kConfirm, "questions answered", "loader entering", "prepare",
      "started 171", "done", Ended(UpdateOutcome::Transferred), "box " + kSuccess},
     Report("10078", "01.20.00", 0, 57600, 171)},
};

INSTANTIATE_TEST_SUITE_P(Paths, MilestoneTest, ::testing::ValuesIn(kMilestoneCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateCommandTest, ReportCountsResendsAndRestarts)
{
    MilestoneLog log(view.events);
    observer = &log;
    // Block 0 refused twice, then taken; block 1 asks for the whole image again once; block 0
    // of the second round refused once more.
    dataFrameAnswers = {{0x15, 0x01}, {0x15, 0x02}, {0x06, 0x00}, {0x15, 0x03}, {0x15, 0x01}};
    EXPECT_EQ(Run(VariantLeHe(), Printer{}), UpdateOutcome::Transferred);
    ASSERT_TRUE(log.ended.has_value());
    EXPECT_EQ(log.ended->resends, 3U);
    EXPECT_EQ(log.ended->restarts, 1U);
    EXPECT_EQ(log.ended->blocks, 171);
    EXPECT_EQ(log.ended->transferError, 0);
}

// Where the program begins to end while the command runs, and what the command then still did.
struct EndingCase {
    const char* name;
    // The question whose box is open when the end comes; none: it comes at the loader entry's
    // last word, after every question.
    std::optional<std::string> openQuestion;
    std::vector<std::string> events;
};

void PrintTo(const EndingCase& row, std::ostream* out)
{
    *out << row.name;
}

class UpdateCommandEnding : public UpdateCommandTest,
                            public ::testing::WithParamInterface<EndingCase> {};

// An ending program asks nothing more and keeps the printer out of its loader: the watcher goes
// on, no loader-entry frame is sent, the attempt ends as interrupted, and no box follows.
TEST_P(UpdateCommandEnding, AsksNothingMoreAndKeepsThePrinterOutOfItsLoader)
{
    const EndingCase& row = GetParam();
    bool ended = false;
    ending = [&ended] { return ended; };
    enterLoader = [&ended, &row] {
        if (!row.openQuestion) {
            ended = true;
        }
        return !ended;
    };
    MilestoneLog log(view.events);
    observer = &log;
    // The end comes while the question waits for its answer, which is then Yes.
    view.onShow = [&ended, &row](const MessageBoxRequest& request) {
        if (row.openQuestion && request.text == *row.openQuestion) {
            ended = true;
        }
    };

    EXPECT_EQ(Run(VariantLeHe(), Printer{.version = "01.21.04"}), UpdateOutcome::Interrupted);
    EXPECT_EQ(view.events, row.events);
    EXPECT_EQ(watcherStops, 0);
    EXPECT_TRUE(reopened.empty());
    for (const std::uint8_t kind : Kinds()) {
        EXPECT_NE(kind, 0x1C) << "loader entry sent";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Where, UpdateCommandEnding,
    ::testing::Values(EndingCase{"AtTheWarning",
                                 kUpToDate,
                                 {"attempt started", "box " + kUpToDate,
                                  Ended(UpdateOutcome::Interrupted)}},
                      EndingCase{"AtTheConfirmation",
                                 kConfirm,
                                 {"attempt started", "box " + kUpToDate, "box " + kConfirm,
                                  Ended(UpdateOutcome::Interrupted)}},
                      EndingCase{"AtTheLastWordBeforeTheLoader",
                                 std::nullopt,
                                 {"attempt started", "box " + kUpToDate, "box " + kConfirm,
                                  "questions answered", Ended(UpdateOutcome::Interrupted)}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::update
