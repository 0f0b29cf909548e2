// How a run ended, as the record, the closing table and README's list of outcomes name it: the
// table in the code is the one source, and README's table must say the same, word for word.

#include "history/RunEnding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace brenvo::history {

using update::UpdateOutcome;

namespace {

// README's table of outcomes: each row's record word, and the closing table's words for it.
std::map<std::string, std::set<std::string>> ReadmeOutcomes()
{
    std::ifstream readme(BRENVO_README_PATH);
    std::map<std::string, std::set<std::string>> rows;
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("| `outcome` | closing table |")) {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---")) {
            continue;
        }
        if (!line.starts_with("| `")) {
            break;
        }
        const std::size_t wordEnd = line.find("` |", 3);
        const std::size_t shownEnd = line.find(" |", wordEnd + 3);
        EXPECT_NE(shownEnd, std::string::npos) << line;
        const std::string word = line.substr(3, wordEnd - 3);
        std::istringstream shown(line.substr(wordEnd + 4, shownEnd - (wordEnd + 4)));
        std::set<std::string>& words = rows[word];
        for (std::string part; std::getline(shown, part, ';');) {
            part.erase(0, part.find_first_not_of(' '));
            if (part != "—") {
                words.insert(part);
            }
        }
    }
    return rows;
}

TEST(RunEndings, ReadmeListsEveryRecordedOutcomeWithTheClosingTablesWords)
{
    std::map<std::string, std::set<std::string>> code;
    for (const RunEndingWords& row : kRunEndings) {
        if (!row.record.empty()) {
            std::set<std::string>& words = code[std::string(row.record)];
            if (!row.terminal.empty()) {
                words.insert(std::string(row.terminal));
            }
        }
    }
    const auto readme = ReadmeOutcomes();
    ASSERT_FALSE(readme.empty()) << "no table of outcomes in " << BRENVO_README_PATH;
    EXPECT_EQ(readme, code);
}

// README's --dry-run paragraph names every plan a dry run gives, in --json's words.
TEST(RunEndings, ReadmeListsEveryPlan)
{
    std::ifstream readme(BRENVO_README_PATH);
    std::string text;
    for (std::string word; readme >> word;) {
        text += word + " ";
    }
    const std::size_t from = text.find("`plan` is `update`");
    ASSERT_NE(from, std::string::npos) << "no list of plans in " << BRENVO_README_PATH;
    const std::string plans = text.substr(from, text.find("`version_after`", from) - from);
    for (const RunEndingWords& row : kRunEndings) {
        if (!row.plan.empty()) {
            EXPECT_NE(plans.find("`" + std::string(row.plan) + "`"), std::string::npos)
                << row.plan << " in " << plans;
        }
    }
}

// The number of a transfer error takes the N's place in both vocabularies; no other word has one.
TEST(RunEndings, ATransferErrorCarriesItsNumber)
{
    EXPECT_EQ(RecordWord(RunEnding::TransferFailed, 3), "transfer error 3");
    EXPECT_EQ(TerminalWord(RunEnding::TransferFailed, 12), "erro ao transferir [12]");
    EXPECT_EQ(TerminalWord(RunEnding::Declined, 3), "não confirmada");
    EXPECT_EQ(TerminalWord(RunEnding::InputClosed, 3), "não iniciada (entrada fechada)");
    EXPECT_EQ(RecordWord(EndingOf(UpdateOutcome::Declined, true)), "cancelled");
    EXPECT_EQ(RecordWord(EndingOf(UpdateOutcome::WouldEnterLoader)), "");
}

}  // namespace
}  // namespace brenvo::history
