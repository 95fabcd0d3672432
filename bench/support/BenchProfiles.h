#pragma once

// The profiles the benchmarks work on and the stores that hold them: texts
// of the corpus of real profiles, repeated to the count wanted and each
// given a distinct name, written to a regedit-format file store or to
// Simplify3D's settings file as Simplify3D's profile lists.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::bench {

class BenchProfiles {
public:
    // The corpus files ($VELMORA_CORPUS/profiles, else the shared corpus
    // beside the checkout), sorted by name; none when the corpus is absent.
    static std::vector<std::filesystem::path> CorpusFiles();
    // Our own sample profile, for benchmarks that run without the corpus.
    static std::filesystem::path SampleProfile();

    // `count` texts from `files` in turn, as Simplify3D keeps them, each
    // with its number put before its name, as a real list has distinct names.
    static std::vector<std::u16string> Texts(const std::vector<std::filesystem::path>& files, int count);
    // The names of the list: "0", "1", ...
    static std::vector<std::u16string> Names(int count);

    // Replaces `file` by a regedit-format store holding both profile values.
    static void WriteRegStore(const std::filesystem::path& file, const std::vector<std::u16string>& texts,
                              const std::vector<std::u16string>& names);
#ifndef _WIN32
    // Writes Simplify3D's settings file with a few settings of its own
    // beside the two profile lists, as a real one has them.
    static void WriteS3DSettings(const std::filesystem::path& file, const std::vector<std::u16string>& texts,
                                 const std::vector<std::u16string>& names);
#endif
};

} // namespace velmora::bench
