// Reader and writer speed of zuXML beside pugixml (default DOM parse, default
// save) and libxml2 (xmlReadMemory, xmlDocDumpFormatMemoryEnc), on the same
// texts: every profile of the corpus, once as the 8-bit files they are and
// once as UTF-16 LE with a byte-order mark. "ReadLarge" reads one document
// of 500 profiles (the corpus over and over, inside one root element), as
// large as the registry import's joined texts; "zuXML-bare" reads them with
// the nodes below the top-level ones bare, which shows what the tree and the
// scan cost without the names and values. Every figure is MB/s of input
// text; the summary at the end gives each as a ratio to pugixml, and the DOM
// memory of zuXML against the UTF-16 input.
//
//   bench_xml [--benchmark_filter=...]
// The corpus is found in $VELMORA_CORPUS/profiles (default: the shared corpus
// beside the checkout); without it our own sample profile stands in.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "HeapCount.h"
#include "base/Utf.h"
#include "xml/TzuXML.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

struct Corpus {
    std::vector<std::string> ansi;  // the files as they are
    std::vector<std::string> utf16; // the same texts as UTF-16 LE with FF FE
    std::size_t ansiBytes = 0;
    std::size_t utf16Bytes = 0;
    // One document of 500 profiles, in both forms.
    std::vector<std::string> ansiLarge;
    std::vector<std::string> utf16Large;
};

constexpr int kLargeProfiles = 500;

std::string Utf16LeWithMark(std::u16string_view wide) {
    std::string u("\xFF\xFE", 2);
    u.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return u;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        const char* env = std::getenv("VELMORA_CORPUS");
        fs::path dir = fs::path(env && *env ? env : VELMORA_CORPUS_DIR) / "profiles";
        std::vector<fs::path> files;
        std::error_code ec;
        if (fs::is_directory(dir, ec)) {
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.is_regular_file()) files.push_back(e.path());
            }
        }
        if (files.empty()) {
            std::fprintf(stderr, "profile corpus absent; using the sample profile\n");
            files.push_back(fs::path(VELMORA_TEST_DATA_DIR) / "xml" / "profile.fff");
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::string text = ReadAll(f);
            std::string u = Utf16LeWithMark(Cp1250ToUtf16(text));
            c.ansiBytes += text.size();
            c.utf16Bytes += u.size();
            c.ansi.push_back(std::move(text));
            c.utf16.push_back(std::move(u));
        }
        std::string large = "<profiles>\n";
        for (int i = 0; i < kLargeProfiles; ++i) {
            std::string_view text = c.ansi[static_cast<std::size_t>(i) % c.ansi.size()];
            // The declaration only at the top of a document.
            if (text.starts_with("<?xml")) text.remove_prefix(std::min(text.size(), text.find("?>") + 2));
            large += text;
        }
        large += "</profiles>\n";
        c.utf16Large.push_back(Utf16LeWithMark(Cp1250ToUtf16(large)));
        c.ansiLarge.push_back(std::move(large));
        return c;
    }();
    return corpus;
}

const std::vector<std::string>& Texts(bool utf16, bool large = false) {
    const Corpus& c = TheCorpus();
    if (large) return utf16 ? c.utf16Large : c.ansiLarge;
    return utf16 ? c.utf16 : c.ansi;
}
std::size_t TextBytes(bool utf16, bool large = false) {
    if (large) return Texts(utf16, true).front().size();
    return utf16 ? TheCorpus().utf16Bytes : TheCorpus().ansiBytes;
}

void Finish(benchmark::State& state, bool utf16, bool large = false) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TextBytes(utf16, large)));
}

// --- readers -------------------------------------------------------------------

void ReadZuXml(benchmark::State& state, bool utf16, bool large) {
    for (auto _ : state) {
        for (const auto& text : Texts(utf16, large)) {
            TzuXML doc;
            benchmark::DoNotOptimize(doc.LoadFromBytes(text));
        }
    }
    Finish(state, utf16, large);
}

// The same reading with every node below the top-level ones bare (kind,
// end-tag flag and children, but no name, value or attribute): what the
// tree's nodes and the scan cost without the texts taken into them.
void ReadZuXmlBare(benchmark::State& state, bool utf16, bool large) {
    const auto keep = [](std::unique_ptr<TzuXMLNode> node, std::size_t) {
        benchmark::DoNotOptimize(node.get());
        return true;
    };
    // The UTF-16 texts as units, behind their byte-order mark.
    std::vector<std::u16string> units;
    if (utf16)
        for (const auto& text : Texts(true, large)) units.push_back(Utf16LeToU16(text));
    for (auto _ : state) {
        if (utf16) {
            for (const auto& text : units) {
                TzuXML doc;
                doc.SetBareBelowTopNodes(true);
                benchmark::DoNotOptimize(doc.LoadTopNodesFromString(std::u16string_view(text).substr(1), keep));
            }
        } else {
            for (const auto& text : Texts(false, large)) {
                TzuXML doc;
                doc.SetBareBelowTopNodes(true);
                benchmark::DoNotOptimize(doc.LoadTopNodesFromCp1250(text, keep));
            }
        }
    }
    Finish(state, utf16, large);
}

void ReadPugi(benchmark::State& state, bool utf16, bool large) {
    for (auto _ : state) {
        for (const auto& text : Texts(utf16, large)) {
            pugi::xml_document doc;
            benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
        }
    }
    Finish(state, utf16, large);
}

void ReadLibXml2(benchmark::State& state, bool utf16, bool large) {
    for (auto _ : state) {
        for (const auto& text : Texts(utf16, large)) {
            xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                          utf16 ? nullptr : "WINDOWS-1250", XML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
    Finish(state, utf16, large);
}

// --- writers (documents loaded once, saved each iteration) -------------------

void WriteZuXml(benchmark::State& state, bool utf16) {
    std::vector<std::unique_ptr<TzuXML>> docs;
    for (const auto& text : Texts(utf16)) {
        docs.push_back(std::make_unique<TzuXML>());
        docs.back()->LoadFromBytes(text);
        docs.back()->SetSaveEmptyNode(true);
    }
    for (auto _ : state) {
        for (auto& doc : docs) benchmark::DoNotOptimize(doc->SaveToBytes());
    }
    Finish(state, utf16);
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void WritePugi(benchmark::State& state, bool utf16) {
    std::vector<std::unique_ptr<pugi::xml_document>> docs;
    for (const auto& text : Texts(utf16)) {
        docs.push_back(std::make_unique<pugi::xml_document>());
        docs.back()->load_buffer(text.data(), text.size());
    }
    for (auto _ : state) {
        for (auto& doc : docs) {
            StringWriter w;
            doc->save(w, "\t", pugi::format_default, utf16 ? pugi::encoding_utf16_le : pugi::encoding_utf8);
            benchmark::DoNotOptimize(w.out);
        }
    }
    Finish(state, utf16);
}

void WriteLibXml2(benchmark::State& state, bool utf16) {
    std::vector<xmlDocPtr> docs;
    for (const auto& text : Texts(utf16)) {
        docs.push_back(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                     utf16 ? nullptr : "WINDOWS-1250", XML_PARSE_NONET));
    }
    for (auto _ : state) {
        for (xmlDocPtr doc : docs) {
            xmlChar* mem = nullptr;
            int size = 0;
            xmlDocDumpFormatMemoryEnc(doc, &mem, &size, utf16 ? "UTF-16LE" : "WINDOWS-1250", 1);
            benchmark::DoNotOptimize(mem);
            xmlFree(mem);
        }
    }
    for (xmlDocPtr doc : docs) xmlFreeDoc(doc);
    Finish(state, utf16);
}

// --- summary -------------------------------------------------------------------

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mbPerSecond; // by benchmark name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) mbPerSecond[run.benchmark_name()] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintRatios(const SummaryReporter& r) {
    std::printf("\n%-10s %-7s %-9s %10s %12s\n", "task", "input", "library", "MB/s", "vs pugixml");
    for (const char* task : {"Read", "ReadLarge", "Write"}) {
        for (const char* enc : {"8bit", "UTF16"}) {
            auto find = [&](const char* lib) {
                auto it = r.mbPerSecond.find(std::string(task) + "/" + lib + "/" + enc);
                return it == r.mbPerSecond.end() ? 0.0 : it->second;
            };
            const double pugi = find("pugixml");
            for (const char* lib : {"zuXML", "zuXML-bare", "pugixml", "libxml2"}) {
                const double v = find(lib);
                if (v == 0.0) continue;
                std::printf("%-10s %-7s %-9s %10.1f %11.2fx\n", task, enc, lib, v, pugi > 0 ? v / pugi : 0.0);
            }
        }
    }
}

void PrintMemory() {
    // Live heap of every UTF-16 profile loaded at once, against its text.
    const auto& texts = Texts(true);
    std::vector<std::unique_ptr<TzuXML>> docs;
    docs.reserve(texts.size());
    const long long before = bench::HeapLive();
    bench::CountHeap(true);
    for (const auto& text : texts) {
        docs.push_back(std::make_unique<TzuXML>());
        docs.back()->LoadFromBytes(text);
    }
    bench::CountHeap(false);
    const long long dom = bench::HeapLive() - before;
    std::printf("\nzuXML DOM memory: %lld bytes for %zu bytes of UTF-16 text (%.2fx)\n", dom, TextBytes(true),
                static_cast<double>(dom) / static_cast<double>(TextBytes(true)));
}

} // namespace

int main(int argc, char** argv) {
    // Counted only while the memory figure is taken, so that the timed runs
    // pay nothing for it.
    bench::CountHeap(false);
    for (bool utf16 : {false, true}) {
        const char* enc = utf16 ? "UTF16" : "8bit";
        auto reg = [&](const char* task, const char* lib, void (*fn)(benchmark::State&, bool)) {
            benchmark::RegisterBenchmark((std::string(task) + "/" + lib + "/" + enc).c_str(), fn, utf16);
        };
        using Reader = void (*)(benchmark::State&, bool, bool);
        for (const bool large : {false, true}) {
            auto read = [&](const char* lib, Reader fn) {
                benchmark::RegisterBenchmark(
                    (std::string(large ? "ReadLarge" : "Read") + "/" + lib + "/" + enc).c_str(), fn, utf16, large);
            };
            read("zuXML", ReadZuXml);
            read("zuXML-bare", ReadZuXmlBare);
            read("pugixml", ReadPugi);
            read("libxml2", ReadLibXml2);
        }
        reg("Write", "zuXML", WriteZuXml);
        reg("Write", "pugixml", WritePugi);
        reg("Write", "libxml2", WriteLibXml2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    PrintMemory();
    benchmark::Shutdown();
    return 0;
}
