#pragma once
// A folder of the test's own under the system's temporary directory.

#include <filesystem>
#include <string>

namespace brenvo::testing {

// Made fresh, and removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes `text` to `path`, making the folders on the way.
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace brenvo::testing
