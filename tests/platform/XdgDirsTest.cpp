/*
 * Checks a lookup that takes a base folder from an environment variable first and from a folder
 * under HOME second. A table gives made-up environments with the folder expected from each, and
 * one parameterised test body hands them to XdgDir through a lookup callback, so the rows need no
 * change to the variables of the process. A row without a folder expects an empty result, as when
 * neither variable holds an absolute path.
 */
#include "platform/XdgDirs.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace brenvo::platform {
namespace {

struct XdgCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;  // what XdgDir gives for XDG_STATE_HOME, .local/state
};

void PrintTo(const XdgCase& row, std::ostream* out)
{
    *out << row.name;
}

// Every way a variable can be unusable, for the XDG variable and for the home behind it.
const XdgCase kXdgCases[] = {
    {"VariableWins", {{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/t"}}, "/srv/state"},
    {"VariableWithoutHome", {{"XDG_STATE_HOME", "/srv/state"}}, "/srv/state"},
    {"VariableBesideRelativeHome", {{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "t"}}, "/srv/state"},
    {"UnsetVariableFallsBack", {{"HOME", "/home/t"}}, "/home/t/.local/state"},
    {"EmptyVariableFallsBack",
     {{"XDG_STATE_HOME", ""}, {"HOME", "/home/t"}},
     "/home/t/.local/state"},
    {"RelativeVariableFallsBack",
     {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/t"}},
     "/home/t/.local/state"},
    {"DotRelativeVariableFallsBack",
     {{"XDG_STATE_HOME", "./state"}, {"HOME", "/home/t"}},
     "/home/t/.local/state"},
    {"OtherVariableIsNotRead",
     {{"XDG_CONFIG_HOME", "/srv/config"}, {"HOME", "/home/t"}},
     "/home/t/.local/state"},
    {"RelativeHomeGivesNothing", {{"HOME", "home/t"}}, std::nullopt},
    {"EmptyHomeGivesNothing", {{"HOME", ""}}, std::nullopt},
    {"RelativeBothGiveNothing", {{"XDG_STATE_HOME", "state"}, {"HOME", "home/t"}}, std::nullopt},
    {"EmptyVariableAndNoHome", {{"XDG_STATE_HOME", ""}}, std::nullopt},
    {"Nothing", {}, std::nullopt},
};

class XdgDirTest : public ::testing::TestWithParam<XdgCase> {};

TEST_P(XdgDirTest, TakesOnlyAbsoluteFolders)
{
    const auto& env = GetParam().env;
    const auto found = XdgDir(
        [&](const std::string& name) -> std::optional<std::string> {
            // A name missing from the row comes back as nullopt, while a name set to nothing comes
            // back as an empty string, so the table can test the two cases apart.
            if (auto it = env.find(name); it != env.end()) {
                return it->second;
            }
            return std::nullopt;
        },
        "XDG_STATE_HOME", ".local/state");
    // This has to be an ASSERT: it ends the test when only one side has a folder, so the
    // dereference of dir below is reached only when both have one.
    ASSERT_EQ(found.has_value(), GetParam().dir.has_value());
    if (found) {
        EXPECT_EQ(found->string(), *GetParam().dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, XdgDirTest, ::testing::ValuesIn(kXdgCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::platform
