#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// tests/data of the source tree (or $VELMORA_TEST_DATA).
std::filesystem::path DataDir();
std::filesystem::path DataFile(const std::string& relative);

// The shared corpus of real slicer profiles, or nothing when it is absent.
// Tests that use it call GTEST_SKIP() on nothing.
std::optional<std::filesystem::path> CorpusDir();
// Every corpus profile file (sorted by name); empty when the corpus is absent.
std::vector<std::filesystem::path> CorpusProfiles();

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// WriteFileBytes after creating the file's folders.
void PutFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh empty folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace velmora::test
