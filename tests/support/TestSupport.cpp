/*
 * Locates test data, moves file contents in and out of memory as raw bytes, and makes scratch
 * folders. The data and corpus locations come from an environment variable first and a compiled-in
 * path second, looked up again on each call. A missing corpus is an ordinary result, while a file
 * that can't be opened throws, which ends the test.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {
fs::path EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so the fallback applies.
    return fs::path(v && *v ? v : fallback);
}
} // namespace

fs::path DataDir() { return EnvOr("VELMORA_TEST_DATA", VELMORA_TEST_DATA_DIR); }

fs::path DataFile(const std::string& relative) { return DataDir() / relative; }

std::optional<fs::path> CorpusDir() {
    const fs::path dir = EnvOr("VELMORA_CORPUS", VELMORA_CORPUS_DIR);
    std::error_code ec;
    // With the error_code overload, a missing folder yields false instead of an exception.
    if (fs::is_directory(dir / "profiles", ec)) return dir;
    return std::nullopt;
}

std::vector<fs::path> CorpusProfiles() {
    std::vector<fs::path> files;
    const auto dir = CorpusDir();
    if (!dir) return files;
    for (const auto& entry : fs::directory_iterator(*dir / "profiles"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration order is unspecified; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PutFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, bytes);
}

TempDir::TempDir() {
    // Shared by all instances, so names differ within the process even if the other two parts
    // repeat.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "velmora-test-" << std::hex << rd() << '-' << stamp << '-' << counter++;
        fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code ec;
        // Returns false when the folder already exists, so an existing one is never adopted and
        // the next attempt uses a new name.
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary test folder");
}

TempDir::~TempDir() {
    // File system failures land here, because an exception leaving a destructor would terminate
    // the test run.
    std::error_code ec;
    // Tests may leave read-only files behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

} // namespace velmora::test
