/*
 * Picks a base directory from the environment, putting the variable and HOME through one check so
 * that an unusable value counts as unset.
 */
#include "platform/XdgDirs.h"

namespace brenvo::platform {

namespace {

std::optional<std::filesystem::path> AbsoluteValue(const GetEnv& getEnv, const std::string& name)
{
    const auto value = getEnv(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::filesystem::path> XdgDir(const GetEnv& getEnv, const std::string& variable,
                                            const std::filesystem::path& homeDefault)
{
    if (auto dir = AbsoluteValue(getEnv, variable)) {
        return dir;
    }
    if (const auto home = AbsoluteValue(getEnv, "HOME")) {
        // `homeDefault` must be relative: /home/u with .config gives /home/u/.config, but an
        // absolute right-hand path would replace HOME altogether.
        return *home / homeDefault;
    }
    return std::nullopt;
}

}  // namespace brenvo::platform
