// The profile exchange on 500 profiles built from the corpus of real
// profiles: import from the registry file store (also with one damaged
// stored text, which makes the import read the texts one by one), export to
// it, profile file save and load (also the whole-file load that checks every
// entry), and the start-up's backup with import, in two readings of the
// store and in one; on Linux the same import from and export to Simplify3D's settings
// file (Qt 5 INI) beside the registry file store. Each reports MB/s of profile text (UTF-16) and, as the
// counter "x_parse", its processor time as a multiple of the XML reader alone
// on the same joined text (processor time, so that other load on the machine
// counts less); "x_parse_real" gives the same in real time, for the imports
// that read the texts on a second thread as the store joins them. The 500 single-profile files (.fff) are measured in
// real time, as their cost is largely the file system's, beside the one profile file holding the same profiles: the
// counter "x_s3p" is the time of the .fff import or export as a multiple of loading or saving that .s3p file, measured
// in the same run ("x_s3p_cpu" the same in processor time). The registry file store alone (opening its file; parsing
// its bytes already in memory) and the import from it also report the heap they take: the most in use at once
// ("peak_MB", and "peak_x_data" as a multiple of the two profile values' data) and what the parsed document keeps
// ("held_x_data").
//
//   bench_profiles [--benchmark_...]   (VELMORA_CORPUS overrides the corpus)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchProfiles.h"
#include "base/Utf.h"
#include "platform/RegFileStore.h"
#ifndef _WIN32
#include "platform/QtIniDocument.h"
#include "platform/S3DSettingsStore.h"
#endif
#include "HeapCount.h"
#include "profiles/TS3DProfile.h"
#include "profiles/TWymianaFff.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// The most heap that `body` has in use at once beyond what was in use before.
template <typename F>
double PeakHeap(F&& body) {
    const long long before = bench::HeapLive();
    bench::TakeHeapPeak();
    body();
    return static_cast<double>(bench::TakeHeapPeak() - before);
}

constexpr int kProfiles = 500;

struct Data {
    std::vector<std::u16string> texts; // as Simplify3D keeps them
    std::u16string joined;             // as the import hands them to the reader
    double textBytes = 0;
    fs::path dir;
    fs::path store;   // .reg holding the 500 profiles and their names
    fs::path damaged; // the same with the 250th text cut short
    fs::path s3p;
    fs::path settings;       // Simplify3D's settings file holding the same lists
    double parseSeconds = 0; // the XML reader alone on `joined`
    double valueBytes = 0;   // the data of the two values in the store
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Data& Get() {
    static Data d = [] {
        Data d;
        const std::vector<fs::path> files = bench::BenchProfiles::CorpusFiles();
        if (files.empty()) {
            std::cerr << "no profile corpus (VELMORA_CORPUS)\n";
            std::exit(1);
        }
        d.texts = bench::BenchProfiles::Texts(files, kProfiles);
        for (const auto& text : d.texts) {
            d.textBytes += static_cast<double>(text.size() * 2);
            d.joined += text + u"\r\n";
        }
        d.dir = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
        fs::create_directories(d.dir);
        d.store = d.dir / "s3d.reg";
        d.damaged = d.dir / "damaged.reg";
        d.s3p = d.dir / "all.s3p";
        const std::vector<std::u16string> names = bench::BenchProfiles::Names(kProfiles);
        bench::BenchProfiles::WriteRegStore(d.store, d.texts, names);
        auto cut = d.texts;
        cut[kProfiles / 2].resize(cut[kProfiles / 2].size() / 2);
        bench::BenchProfiles::WriteRegStore(d.damaged, cut, names);
        platform::RegFileStore store(d.store);
        TS3DProfile list;
        list.ImportujZRejestru(store);
        list.ZapiszDoPliku(PathToU16(d.s3p));
        auto key = store.OpenKeyReadOnly(kKluczS3D);
        for (std::u16string_view name : {kWartoscProfile, kWartoscNazwy})
            d.valueBytes += static_cast<double>(key->QueryValue(name)->size);
#ifndef _WIN32
        d.settings = d.dir / "S3D-Software.conf";
        bench::BenchProfiles::WriteS3DSettings(d.settings, d.texts, names);
#endif

        std::vector<double> runs;
        for (int r = 0; r < 20; ++r) {
            const std::clock_t t0 = std::clock();
            {
                TzuXML xml(false);
                xml.LoadFromString(d.joined, true);
            }
            runs.push_back(static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC);
        }
        // Warm-up: the first loads of a fresh process also pay for the
        // allocator settling on how it serves blocks of this size.
        runs.erase(runs.begin(), runs.begin() + 10);
        std::sort(runs.begin(), runs.end());
        d.parseSeconds = runs[runs.size() / 2];
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Get().dir, ec);
        });
        return d;
    }();
    return d;
}

void Report(benchmark::State& state, double seconds, double realSeconds = 0) {
    Data& d = Get();
    state.SetBytesProcessed(static_cast<std::int64_t>(d.textBytes) * state.iterations());
    const double n = static_cast<double>(state.iterations());
    state.counters["x_parse"] = seconds / n / d.parseSeconds;
    if (realSeconds > 0) state.counters["x_parse_real"] = realSeconds / n / d.parseSeconds;
}

// Processor time (of every thread) and real time, for the work that runs on
// two threads.
template <typename F>
void Timed(benchmark::State& state, F&& body) {
    double total = 0;
    double real = 0;
    for (auto _ : state) {
        const std::clock_t t0 = std::clock();
        const auto r0 = std::chrono::steady_clock::now();
        body();
        total += static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        real += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    }
    Report(state, total, real);
}

void BM_XmlReaderAlone(benchmark::State& state) {
    Data& d = Get();
    Timed(state, [&] {
        TzuXML xml(false);
        xml.LoadFromString(d.joined, true);
        benchmark::DoNotOptimize(xml.Count());
    });
}

// Heap counters of one more run of `body`, the store's file being opened or
// read.
template <typename F>
void ReportHeap(benchmark::State& state, F&& body) {
    const double peak = PeakHeap(body);
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_x_data"] = peak / Get().valueBytes;
}

void BM_ImportFromFileStore(benchmark::State& state) {
    Data& d = Get();
    auto import = [&] {
        // A fresh store each time: the file is read as at a program start.
        platform::RegFileStore store(d.store);
        TS3DProfile list;
        list.ImportujZRejestru(store);
        if (list.Count() != kProfiles) std::abort();
    };
    Timed(state, import);
    ReportHeap(state, import);
}

// Opening the store as at a program start, up to the values being there.
void BM_RegFileOpen(benchmark::State& state) {
    Data& d = Get();
    auto open = [&] {
        platform::RegFileStore store(d.store);
        auto key = store.OpenKeyReadOnly(kKluczS3D);
        if (!key || !key->QueryValue(kWartoscProfile)) std::abort();
    };
    Timed(state, open);
    ReportHeap(state, open);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(d.store)) / 1e6;
}

// The import once the store holds its file's values (as the Windows registry
// does): the profile model's own share.
void BM_ImportFromOpenStore(benchmark::State& state) {
    Data& d = Get();
    platform::RegFileStore store(d.store);
    if (!store.OpenKeyReadOnly(kKluczS3D)) std::abort();
    Timed(state, [&] {
        TS3DProfile list;
        list.ImportujZRejestru(store);
        if (list.Count() != kProfiles) std::abort();
    });
}

// The same with one damaged text: every text is read on its own.
void BM_ImportOneDamaged(benchmark::State& state) {
    Data& d = Get();
    platform::RegFileStore store(d.damaged);
    if (!store.OpenKeyReadOnly(kKluczS3D)) std::abort();
    Timed(state, [&] {
        TS3DProfile list;
        list.ImportujZRejestru(store);
        if (list.Count() != kProfiles - 1 || list.Uszkodzone().size() != 1) std::abort();
    });
}

// The registry file alone: read and parse the export format.
void BM_RegFileRead(benchmark::State& state) {
    Data& d = Get();
    const std::string bytes = ReadAll(d.store);
    Timed(state, [&] {
        auto doc = platform::RegDocument::Parse(bytes, u"s3d.reg");
        benchmark::DoNotOptimize(doc.FindValue(u"HKEY_CURRENT_USER\\Software", u"x"));
    });
    // The bytes in memory are not counted.
    double held = 0;
    ReportHeap(state, [&] {
        const long long before = bench::HeapLive();
        auto doc = platform::RegDocument::Parse(bytes, u"s3d.reg");
        held = static_cast<double>(bench::HeapLive() - before);
    });
    state.counters["held_x_data"] = held / d.valueBytes;
}

#ifndef _WIN32
// The import from Simplify3D's settings file, read afresh each time.
void BM_ImportFromSettingsFile(benchmark::State& state) {
    Data& d = Get();
    Timed(state, [&] {
        platform::S3DSettingsStore store(d.settings);
        TS3DProfile list;
        list.ImportujZRejestru(store);
        if (list.Count() != kProfiles) std::abort();
    });
}

// The settings file alone: read and parse Qt 5's INI format.
void BM_SettingsFileRead(benchmark::State& state) {
    Data& d = Get();
    const std::string bytes = ReadAll(d.settings);
    Timed(state, [&] {
        auto doc = platform::QtIniDocument::Parse(bytes, u"S3D-Software.conf");
        benchmark::DoNotOptimize(doc.Find(u"FFFWindow/profileDatabaseNames"));
    });
}

void BM_ExportToSettingsFile(benchmark::State& state) {
    Data& d = Get();
    platform::S3DSettingsStore source(d.settings);
    TS3DProfile list;
    list.ImportujZRejestru(source);
    fs::copy_file(d.settings, d.dir / "export.conf", fs::copy_options::overwrite_existing);
    platform::S3DSettingsStore target(d.dir / "export.conf");
    Timed(state, [&] {
        if (!list.EksportujDoRejestru(target)) std::abort();
    });
}
#endif

void BM_ExportToFileStore(benchmark::State& state) {
    Data& d = Get();
    platform::RegFileStore source(d.store);
    TS3DProfile list;
    list.ImportujZRejestru(source);
    platform::RegFileStore target(d.dir / "export.reg");
    Timed(state, [&] { list.EksportujDoRejestru(target); });
}

void BM_S3pSave(benchmark::State& state) {
    Data& d = Get();
    platform::RegFileStore source(d.store);
    TS3DProfile list;
    list.ImportujZRejestru(source);
    const std::u16string file = PathToU16(d.dir / "save.s3p");
    Timed(state, [&] { list.ZapiszDoPliku(file); });
}

// The start with both start-up steps on: the backup and the import each
// reading the store, against one reading for both (the program's way).
void BM_StartBackupThenImport(benchmark::State& state) {
    Data& d = Get();
    const std::u16string file = PathToU16(d.dir / "backup.s3p");
    Timed(state, [&] {
        {
            platform::RegFileStore store(d.store);
            TS3DProfile kopia;
            kopia.ImportujZRejestru(store);
            kopia.ZapiszDoPliku(file);
        }
        platform::RegFileStore store(d.store);
        TS3DProfile list;
        list.ImportujZRejestru(store);
        if (list.Count() != kProfiles) std::abort();
    });
}

void BM_StartImportWithBackup(benchmark::State& state) {
    Data& d = Get();
    const std::u16string file = PathToU16(d.dir / "backup.s3p");
    Timed(state, [&] {
        platform::RegFileStore store(d.store);
        TS3DProfile list;
        list.ImportujZRejestruZKopia(store, file);
        if (list.Count() != kProfiles) std::abort();
    });
}

void BM_S3pLoad(benchmark::State& state) {
    Data& d = Get();
    const std::u16string file = PathToU16(d.s3p);
    Timed(state, [&] {
        TS3DProfile list;
        list.CzytajZPliku(file);
        if (list.Count() != kProfiles) std::abort();
    });
}

void BM_S3pLoadWhole(benchmark::State& state) {
    Data& d = Get();
    const std::u16string file = PathToU16(d.s3p);
    Timed(state, [&] {
        TS3DProfile list;
        if (list.CzytajCalyPlik(file).Wynik != TBadaniePliku::Caly || list.Count() != kProfiles) std::abort();
    });
}

struct Zegary {
    double real = 0, cpu = 0;
};

// Real and processor time of one call, the medians of a few.
template <typename F>
Zegary Median(F&& body, int runs = 7) {
    std::vector<double> real, cpu;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        body();
        cpu.push_back(static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
        real.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(real.begin(), real.end());
    std::sort(cpu.begin(), cpu.end());
    return {real[real.size() / 2], cpu[cpu.size() / 2]};
}

// "x_s3p": real time as a multiple of the .s3p file's; "x_s3p_cpu": the same
// in processor time.
template <typename F>
void TimedReal(benchmark::State& state, Zegary s3p, F&& body) {
    Zegary total;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        body();
        total.cpu += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total.real += s;
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(Get().textBytes) * state.iterations());
    state.counters["x_s3p"] = total.real / n / s3p.real;
    state.counters["x_s3p_cpu"] = total.cpu / n / s3p.cpu;
}

void BM_FffExport500(benchmark::State& state) {
    Data& d = Get();
    platform::RegFileStore source(d.store);
    TS3DProfile list;
    list.ImportujZRejestru(source);
    std::vector<TS3DProfil*> all;
    for (int i = 0; i < list.Count(); ++i) all.push_back(list[i]);
    const std::u16string s3p = PathToU16(d.dir / "save.s3p");
    const Zegary s3pTime = Median([&] { list.ZapiszDoPliku(s3p); });
    TEksportFff out(all, PathToU16(d.dir / "fff"));
    TimedReal(state, s3pTime, [&] {
        if (out.Zapisz(true) != kProfiles) std::abort();
    });
}

void BM_FffImport500(benchmark::State& state) {
    Data& d = Get();
    std::vector<std::u16string> files;
    {
        platform::RegFileStore source(d.store);
        TS3DProfile list;
        list.ImportujZRejestru(source);
        std::vector<TS3DProfil*> all;
        for (int i = 0; i < list.Count(); ++i) all.push_back(list[i]);
        TEksportFff out(all, PathToU16(d.dir / "fff-in"));
        out.Zapisz(true);
        files = out.Pliki();
    }
    const std::u16string s3p = PathToU16(d.s3p);
    const Zegary s3pTime = Median([&] {
        TS3DProfile list;
        list.CzytajZPliku(s3p);
    });
    TimedReal(state, s3pTime, [&] {
        TS3DProfile list;
        TImportFff(files).Wykonaj(list, TTakieSameNazwy::Zachowaj);
        if (list.Count() != kProfiles) std::abort();
    });
}

BENCHMARK(BM_XmlReaderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFromFileStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFromOpenStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOneDamaged)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_ImportFromSettingsFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportToSettingsFile)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RegFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegFileOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportToFileStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S3pSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S3pLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartBackupThenImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartImportWithBackup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S3pLoadWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FffExport500)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FffImport500)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
