// Download speed of Aktualizuj from loopback HTTP and FTP servers, beside the
// curl command-line tool fetching the same 50 MB file into the same folder.
// Counters: bytes per second, and the peak resident memory above the level
// before the download (files go to disk as they arrive, packs inflated on
// the way, so this stays near one transfer buffer whatever the file's size).
// The packed case fetches the same file as a zlib pack and inflates it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "Publish.h"
#include "UpdateServers.h"
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "update/TZuUpdate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr std::size_t kSize = 50u * 1024 * 1024;
const std::u16string kID = u"01-063-00-Velmora";
// The same release published with its file packed.
const std::u16string kIDPack = u"01-063-00-VelmoraPack";

long PeakRssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct World {
    World() {
        install = servers.Root().parent_path() / (servers.Root().filename().string() + "-install");
        fs::create_directories(install);
        std::ofstream(install / "Velmora") << "old";
        fs::path release = install / "release";
        fs::create_directories(release);
        std::string data(kSize, '\0');
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        std::ofstream(release / "big.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        publish::Options o;
        o.release = release;
        o.out = servers.Root();
        o.programID = kID;
        TZuUpdate probe;
        o.platform = probe.FolderPlatformy().substr(0, probe.FolderPlatformy().size() - 1);
        o.version = u"2.0.0.0";
        o.privateKeyPem = keys.privatePem;
        publish::Publish(o);
        o.programID = kIDPack;
        o.packed.insert("big.bin");
        publish::Publish(o);
        path = "/update/" + Utf16ToUtf8(probe.FolderPlatformy() + kID) + "/big.bin";
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(install, ec);
    }
    test::UpdateServers servers;
    test::KeyPair keys = test::MakeKeyPair();
    fs::path install;
    std::string path;
};

World& TheWorld() {
    static World world;
    return world;
}

void Client(benchmark::State& state, bool ftp, bool pack) {
    World& w = TheWorld();
    w.servers.SetRules("{}");
    TZuUpdate u;
    u.SetAdresWWW(w.servers.HttpHost());
    // The HTTP case: a server without FTP (port 1 refuses at once), so both
    // FTP modes fail on connecting and the file comes over HTTP.
    u.SetFtpPort(ftp ? w.servers.FtpPort() : 1);
    u.SetKluczPubliczny(w.keys.publicPem);
    u.SetSciezkaProgramu(PathToU16(w.install / "Velmora"));
    u.SetProgramID(pack ? kIDPack : kID);
    u.Pliki().Add({u"Velmora", u"9.0.0.0", PathToU16(w.install / "Velmora")});
    long extraKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (u.SprawdzAktualizacje(false) != srOK) state.SkipWithError("check failed");
        ResetPeakRss();
        const long before = PeakRssKb();
        state.ResumeTiming();
        if (!u.Aktualizuj()) state.SkipWithError("download failed");
        state.PauseTiming();
        extraKb = std::max(extraKb, PeakRssKb() - before);
        for (const auto& p : u.UpdPliki()) fs::remove(PathFromU16(p->PlikTmp));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["peak_extra_MB"] = static_cast<double>(extraKb) / 1024.0;
}

void CurlTool(benchmark::State& state, bool ftp) {
    World& w = TheWorld();
    w.servers.SetRules("{}");
    const std::string url = ftp ? "ftp://update:@127.0.0.1:" + std::to_string(w.servers.FtpPort()) +
                                      w.path.substr(std::string("/update").size())
                                : "http://127.0.0.1:" + std::to_string(w.servers.HttpPort()) + w.path;
    const std::string out = (w.install / "curl.out").string();
    for (auto _ : state) {
        const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("curl not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The parts of a download that curl does not do: the host probe and the
// digest check of the received bytes.
void HostProbe(benchmark::State& state) {
    World& w = TheWorld();
    TZuUpdate u;
    u.SetAdresWWW(w.servers.HttpHost());
    for (auto _ : state) u.UstalRealnyHost();
}

void Digest(benchmark::State& state) {
    const std::string data(kSize, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(platform::Sha256Hex(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

} // namespace

BENCHMARK(HostProbe)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Digest)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Client, http, false, false)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CurlTool, http, false)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Client, ftp, true, false)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CurlTool, ftp, true)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Client, ftp_pack, true, true)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
