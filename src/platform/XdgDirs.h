#pragma once
// The user's base directories as the XDG convention places them: the one rule for every file
// this program keeps under the user's home (the ports directory, the record of updates).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brenvo::platform {

// A lookup in the process environment: nothing when the variable is unset.
using GetEnv = std::function<std::optional<std::string>(const std::string&)>;

// The directory that `variable` (XDG_CONFIG_HOME, XDG_STATE_HOME...) names, or $HOME/`homeDefault`
// when that variable is unset, empty or relative; nothing when HOME is unset, empty or relative
// too. A relative value is passed over rather than taken, since it would put the user's files
// wherever the program happened to be started.
std::optional<std::filesystem::path> XdgDir(const GetEnv& getEnv, const std::string& variable,
                                            const std::filesystem::path& homeDefault);

}  // namespace brenvo::platform
