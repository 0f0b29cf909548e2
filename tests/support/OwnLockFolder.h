#pragma once
// Where a test's own opens of a local port look for lock files and write theirs: a folder of the
// test program's own, made at its first use and removed when the program ends, never the
// machine's /run/lock.

#include <filesystem>

#include "TempDir.h"
#include "platform/PortHolders.h"

namespace brenvo::testing {

inline const platform::HolderSources& OwnLockFolder()
{
    static const TempDir dir;
    static const platform::HolderSources sources = [] {
        std::filesystem::create_directories(dir.Path() / "lock");
        return platform::HolderSources{dir.Path() / "lock", "/proc"};
    }();
    return sources;
}

}  // namespace brenvo::testing
