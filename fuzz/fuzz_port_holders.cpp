// What other programs tell of a local port's holder: a lock file in the lock folder, and /proc's
// entries for a process (its name, and the links of its open files), all of which anyone may
// have written (or, for /proc, a folder given in its place).
//
// Input: a byte with the lock file's length and its text, a byte with the length of PID 1's name
// (its /proc comm) and that text, a byte with the length of another process entry's name and
// that name (NUL and '/' made '_'), a byte with the length of a link target and that target (NUL
// made '_'): the open file that both process entries show.
// Holds: no crash or escape; a holder named by the lock file has the PID that the file's first
// 128 bytes spell as the convention writes it (spaces, one to ten digits, then the end or white
// space), and a lock file naming PID 1, which always lives, names a holder with PID 1 and the
// name PID 1's entry gives; a holder found in /proc has a PID that a process may have and a name of
// at most 64 bytes.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzScratch.h"
#include "platform/PortHolders.h"

namespace {

using namespace brenvo::platform;
namespace fs = std::filesystem;

// The device whose holders are looked for; its lock file is the one the input fills.
constexpr const char* kDevice = "/dev/ttyFUZZ0";
// What the reader looks at of a lock file and of a program's name.
constexpr std::size_t kLockReadLimit = 128;
constexpr std::size_t kNameReadLimit = 64;

const brenvo::fuzz::ScratchDir& Scratch()
{
    static const brenvo::fuzz::ScratchDir scratch;
    return scratch;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string Text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The PID as the lock-file convention spells it, read apart from the code under test.
std::optional<long> ConventionPid(std::string_view text)
{
    text = text.substr(0, kLockReadLimit);
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    const std::size_t first = at;
    long pid = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 11) {
        pid = pid * 10 + (text[at] - '0');
        ++at;
    }
    const std::size_t digits = at - first;
    if (digits == 0 || digits > 10) {
        return std::nullopt;
    }
    if (at < text.size() && std::string_view(" \t\r\n").find(text[at]) == std::string_view::npos) {
        return std::nullopt;
    }
    if (pid <= 0 || pid > INT_MAX) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    brenvo::fuzz::FuzzInput input(data, size);
    const std::string lockText = Text(input.Take(input.Byte()));
    const std::string comm = Text(input.Take(input.Byte()));
    const std::string processName = brenvo::fuzz::SafeName(Text(input.Take(input.Byte())));
    std::string linkTarget = Text(input.Take(input.Byte()));
    for (char& c : linkTarget) {
        c = c == '\0' ? '_' : c;
    }

    const HolderSources sources{Scratch().Fresh("lock"), Scratch().Fresh("proc")};
    WriteFile(sources.lockDir / LockFileName(kDevice), lockText);
    for (const std::string& process : {std::string("1"), processName}) {
        fs::create_directories(sources.procDir / process / "fd");
        if (!linkTarget.empty()) {
            (void)::symlink(linkTarget.c_str(), (sources.procDir / process / "fd" / "0").c_str());
        }
    }
    WriteFile(sources.procDir / "1" / "comm", comm);

    const auto expected = ConventionPid(lockText);
    const auto holder = LockFileHolder(sources, kDevice);
    if (holder) {
        FUZZ_CHECK(expected && holder->pid == *expected);
        FUZZ_CHECK(holder->program.size() <= kNameReadLimit);
        FUZZ_CHECK(!DescribeHolder(*holder).empty());
    }
    if (expected == 1) {
        FUZZ_CHECK(holder && holder->pid == 1);
        std::string_view name = std::string_view(comm).substr(0, kNameReadLimit);
        if (name.ends_with('\n')) {
            name.remove_suffix(1);
        }
        FUZZ_CHECK(holder->program == name);
    }

    // Whatever the links lead to: a character device such as /dev/null counts as a holder's.
    struct stat null {};
    if (::stat("/dev/null", &null) == 0) {
        if (const auto opener = OpenedByAnother(sources, null.st_rdev)) {
            FUZZ_CHECK(opener->pid > 0 && opener->pid <= INT_MAX);
            FUZZ_CHECK(opener->program.size() <= kNameReadLimit);
        }
    }
    return 0;
}
