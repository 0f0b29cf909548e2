#pragma once
// A folder of the run's own, in memory or under the temporary directory, for targets that read what
// other programs leave in files: each input is written there, read through the code under test, and
// cleared again before the next.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brenvo::fuzz {

class ScratchDir {
public:
    ScratchDir()
    {
        // In memory where the machine offers it: on a disk, every input's files would wait on
        // the file system's journal, and a run would do a few dozen inputs a second.
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const std::filesystem::path base = std::filesystem::is_directory(memory, error)
                                               ? memory
                                               : std::filesystem::temp_directory_path();
        std::string name = (base / "brenvo-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        root_ = name;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // Empties `folder` (under the root) and makes it again.
    std::filesystem::path Fresh(const std::string& folder) const
    {
        const std::filesystem::path path = root_ / folder;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }

private:
    std::filesystem::path root_;
};

// A file or link name from input bytes: no NUL and no '/', never "." or "..", never empty.
inline std::string SafeName(std::string_view bytes)
{
    std::string name;
    for (const char c : bytes) {
        name.push_back(c == '\0' || c == '/' ? '_' : c);
    }
    if (name.empty() || name == "." || name == "..") {
        name.insert(0, "x");
    }
    return name;
}

}  // namespace brenvo::fuzz
