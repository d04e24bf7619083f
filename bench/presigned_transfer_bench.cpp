// Presigned transfers through QNFileTransferManager against the local back end
// over loopback, side by side with the curl command moving the same file
// against the same server in the same run:
//  - upload and download throughput of a 256 MiB file (bytes_per_second);
//  - the peak resident size of a fresh process that makes one transfer each
//    way, and its rise during the transfer (a first transfer's allocations),
//    for 16 MiB and 256 MiB files (the curl command's own peak beside them);
//  - the throttle's accuracy at 1 MB/s and 10 MB/s (rate_ratio: measured
//    rate over the set rate, after the bucket's first second is drained).
// Files and the server's data live on /dev/shm when it is writable, so the
// figures are the transfer's and not the disk's (BENCH_DIR overrides).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/system/QNBandwidthThrottler.h"
#include "service_client/CurlTransport.h"
#include "service_client/QNFileTransferManager.h"
#include "support/DevServer.h"

// Times uploads and downloads made by QNFileTransferManager and by the curl command, and reports
// speed, memory peaks and throttle accuracy as benchmark results. One Backend, built at first use,
// supplies the server, the access token, the source files and the stored documents to each
// benchmark, while Manager turns the callback interface into blocking calls that throw on failure.
// Uploads follow a fixed order: create a document, transfer, wait until the server marks it
// uploaded, remove it. For the memory figures the program starts itself again, makes one transfer
// in the new process and reads two numbers back through a pipe.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int64_t kMiB = 1 << 20;

// Makes a new folder at each call, which the caller must delete. BENCH_DIR wins when it is set and
// not empty.
fs::path workFolder() {
    std::string base = "/tmp";
    if (const char* dir = std::getenv("BENCH_DIR"); dir && *dir)
        base = dir;
    else if (::access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    std::string pattern = base + "/qn-transfer-bench-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so `pattern` holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The size seeds the generator, so a given size gives the same bytes in every run.
void writeRandomFile(const fs::path& path, int64_t size) {
    std::mt19937_64 rng(static_cast<uint64_t>(size));
    std::vector<uint64_t> chunk(1 << 16);
    std::ofstream out(path, std::ios::binary);
    for (int64_t written = 0; written < size;) {
        for (auto& word : chunk)
            word = rng();
        // A chunk is 65,536 words of 8 bytes, 524,288 bytes in all, and the last one is cut to
        // fit: 5,000,000 bytes are nine full chunks and 281,408 bytes more.
        const auto n = std::min<int64_t>(size - written, int64_t(chunk.size() * 8));
        out.write(reinterpret_cast<const char*>(chunk.data()), n);
        written += n;
    }
}

// The back end with one user, the files to move and a plain REST client.
class Backend {
  public:
    Backend() : work_(workFolder()) {
        ::setenv("TMPDIR", work_.c_str(), 1);  // the server's data folder goes there too
        server_ = std::make_unique<qn::testing::DevServer>();
        token_ = server_->createUser("bench").accessToken;
        // Every size a benchmark moves must be listed here, since file() only builds a path. The
        // last two are five seconds' worth at the throttled rates of 1,000,000 and 10,000,000
        // bytes per second.
        for (int64_t size : {16 * kMiB, 256 * kMiB, int64_t{5'000'000}, int64_t{50'000'000}})
            writeRandomFile(file(size), size);
    }
    ~Backend() {
        // The server goes first because its data lies in the folder deleted next. The error_code
        // overload reports a failed removal without throwing out of the destructor.
        server_.reset();
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }

    fs::path file(int64_t size) const { return work_ / ("source-" + std::to_string(size)); }
    fs::path work() const { return work_; }

    // A new document: its id and upload address.
    std::pair<std::string, std::string> createDocument() {
        const auto doc = call(HTTPMethod::POST, "/api/coffer/documents",
                              {{"name", "bench-" + std::to_string(++counter_) + ".bin"}});
        return {doc["id"], doc["uploadUrl"]};
    }
    // Polls every 20 ms until the status reads UPLOADED; a failed request ends the wait with an
    // exception. Callers keep it outside the timed part.
    void waitUntilUploaded(const std::string& id) {
        while (call(HTTPMethod::GET, "/api/coffer/documents/" + id)["status"] != "UPLOADED")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string downloadAddress(const std::string& id) {
        return call(HTTPMethod::GET, "/api/coffer/documents/" + id + "/download")["downloadUrl"];
    }
    void remove(const std::string& id) { call(HTTPMethod::DELETE, "/api/coffer/documents/" + id); }

    // A stored document of `size` bytes, uploaded once.
    std::string documentOf(int64_t size) {
        // A size asked for the first time gets an empty entry, which means not uploaded yet. The
        // id is stored only after the upload has completed, so a failure on the way leaves the
        // entry empty and the next call tries again.
        auto& id = stored_[size];
        if (id.empty()) {
            auto [newId, upload] = createDocument();
            // The -f option makes curl exit with an error on an HTTP failure status, which curl()
            // below turns into an exception.
            curl({"-sSf", "-o", "/dev/null", "-T", file(size).string(), upload});
            waitUntilUploaded(newId);
            id = newId;
        }
        return id;
    }

    // Runs the curl command; returns its peak memory in bytes.
    static int64_t curl(std::vector<std::string> args) {
        args.insert(args.begin(), "curl");
        std::vector<char*> argv;
        // These pointers lead into the strings of `args`, so nothing may be added to or removed
        // from `args` once they are taken.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot run curl");
        int status = 0;
        // wait4 fills this with the figures of this one child, so earlier curl runs do not affect
        // the peak.
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("curl failed");
        // Linux gives ru_maxrss in KiB: 2,048 becomes 2,097,152 bytes.
        return int64_t(usage.ru_maxrss) * 1024;
    }

  private:
    // Sends one authorised request, with a JSON body unless `body` is null. A transport failure or
    // a status of 300 or above throws.
    nlohmann::json call(HTTPMethod method, const std::string& path,
                        const nlohmann::json& body = nullptr) {
        HttpRequest request{method, server_->baseUrl() + path, {}, std::nullopt};
        request.headers.set("Authorization", "Bearer " + token_);
        if (!body.is_null()) {
            request.body = body.dump();
            request.headers.set("Content-Type", "application/json");
        }
        const HttpResult result = rest_.perform(request);
        if (result.failed() || result.response->status >= 300)
            throw std::runtime_error("request failed: " + path);
        // An empty reply becomes a null value, because parsing empty text would throw.
        return result.response->body.empty() ? nlohmann::json()
                                             : nlohmann::json::parse(result.response->body);
    }

    fs::path work_;
    std::unique_ptr<qn::testing::DevServer> server_;
    std::string token_;
    CurlTransport rest_;
    int counter_ = 0;
    // Document id by file size in bytes. These documents are kept for later benchmarks, while the
    // upload benchmarks remove theirs after each pass.
    std::map<int64_t, std::string> stored_;
};

// Built at the first call. The memory benchmark's child process never calls this, so it starts no
// server of its own to distort its figures.
Backend& backend() {
    static Backend instance;
    return instance;
}

// Draws from a throttler of the benchmark's own instead of the process's.
class OwnThrottle final : public QNTransferThrottle {
  public:
    // Keeps only a reference, so the throttler must outlive this object; BM_Throttled declares its
    // throttler before the Manager for that reason.
    explicit OwnThrottle(QNBandwidthThrottler& throttler) : throttler_(throttler) {}
    void requestTokens(int64_t bytes, const std::stop_token& stop) override {
        throttler_.requestTokens(bytes, stop);
    }

  private:
    QNBandwidthThrottler& throttler_;
};

struct Manager {
    explicit Manager(std::shared_ptr<QNTransferThrottle> throttle = nullptr)
        : Manager(std::move(throttle), backend().work() / "agent-tmp") {}
    Manager(std::shared_ptr<QNTransferThrottle> throttle, fs::path temporaryRoot)
        : temporary([root = std::move(temporaryRoot)] { return root; }),
          manager(std::move(throttle), temporary) {}
    // Must stay declared before `manager`: members are built in declaration order, and the
    // constructor of `manager` is given this one.
    QNTemporaryDownloads temporary;
    QNFileTransferManager manager;

    void upload(const fs::path& file, const std::string& url) {
        // The callback refers to this local promise, which stays alive because get() below blocks
        // until the result is set. The callback may run only once, as a second set_value would
        // throw.
        std::promise<std::optional<QNError>> done;
        manager.uploadFile(file, url, [&](std::optional<QNError> e) { done.set_value(e); });
        if (auto error = done.get_future().get())
            throw *error;
    }
    void download(const std::string& url, const fs::path& to) {
        std::promise<std::variant<fs::path, QNError>> done;
        manager.downloadFile(url, to, [&](auto result) { done.set_value(result); });
        auto result = done.get_future().get();
        // On success the variant holds a path, which is not needed here.
        if (auto* error = std::get_if<QNError>(&result))
            throw *error;
    }
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Reads a size in kB from this process's status file and returns bytes, or 0 if there is no such
// line. For "VmHWM:   5120 kB", stoll skips the blanks and stops at the unit, giving 5,242,880.
int64_t statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":"))
            return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

void BM_Upload(benchmark::State& state, bool withCurl) {
    const int64_t size = state.range(0);
    auto& b = backend();
    Manager agent;
    for (auto _ : state) {
        auto [id, url] = b.createDocument();
        const auto start = Clock::now();
        if (withCurl) {
            // The empty "Expect:" stops curl from sending "Expect: 100-continue" and waiting for
            // the server's go-ahead. The time of this branch includes starting the curl process.
            Backend::curl({"-sSf", "-o", "/dev/null", "-T", b.file(size).string(), "-H",
                           "Content-Type: application/octet-stream", "-H", "Expect:", url});
        } else {
            agent.upload(b.file(size), url);
        }
        // The clock is read before the wait below, so the 20 ms polling steps do not count.
        state.SetIterationTime(seconds(Clock::now() - start));
        b.waitUntilUploaded(id);
        b.remove(id);
    }
    // Three passes of 256 MiB make 805,306,368 bytes, which the library divides by the manually
    // set times.
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Download(benchmark::State& state, bool withCurl) {
    const int64_t size = state.range(0);
    auto& b = backend();
    // Uploaded before the loop, so only the download is timed.
    const std::string id = b.documentOf(size);
    Manager agent;
    const fs::path target = b.work() / "downloaded.bin";
    for (auto _ : state) {
        const std::string url = b.downloadAddress(id);
        const auto start = Clock::now();
        if (withCurl) {
            Backend::curl({"-sSf", "-o", target.string(), url});
        } else {
            agent.download(url, target);
        }
        state.SetIterationTime(seconds(Clock::now() - start));
        fs::remove(target);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// UseManualTime takes the times from SetIterationTime, leaving out document set-up and clean-up.
// The fixed iteration count replaces the library's own choice.
BENCHMARK_CAPTURE(BM_Upload, manager, false)
    ->Arg(256 * kMiB)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Upload, curl_command, true)
    ->Arg(256 * kMiB)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Download, manager, false)
    ->Arg(256 * kMiB)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Download, curl_command, true)
    ->Arg(256 * kMiB)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One transfer in a process of its own, started afresh from this program:
// "--peak-child upload FILE URL TMP" or "--peak-child download URL FILE TMP".
// It prints its resident size before the transfer and its peak after.
constexpr std::string_view kPeakChild = "--peak-child";

// Relies on main having checked that there are six arguments. A failed transfer throws out of
// main, so the process ends abnormally and the parent reports the failure.
int runPeakChild(char** argv) {
    const std::string kind = argv[2];
    Manager agent(nullptr, argv[5]);
    // Read after the Manager is built, so its construction is not counted as growth.
    const int64_t before = statusField("VmRSS");
    if (kind == "upload") {
        agent.upload(argv[3], argv[4]);
    } else {
        agent.download(argv[3], argv[4]);
    }
    // The parent parses this from the start of the output, so nothing else may be printed before
    // it.
    std::printf("%lld %lld\n", static_cast<long long>(before),
                static_cast<long long>(statusField("VmHWM")));
    return 0;
}

struct Peak {
    int64_t peak = 0;    // the child's peak resident size
    int64_t growth = 0;  // how far the transfer raised it above its size before
};

Peak transferInFreshProcess(const std::string& kind, const std::string& a, const std::string& b) {
    // Program, marker and four values make the six arguments main tests for, in the order
    // runPeakChild reads them.
    std::vector<std::string> args{"/proc/self/exe",
                                  std::string(kPeakChild),
                                  kind,
                                  a,
                                  b,
                                  (backend().work() / "agent-tmp").string()};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    // Both pipe ends close when the child starts its program; the copy made on its standard output
    // does not inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // End of file comes only when every write end is closed, hence the parent closing its own
    // first. Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(out[0]);
    // Checked only now, so that both pipe ends are closed before the throw.
    if (spawned != 0)
        throw std::runtime_error("cannot start the transfer process");
    int status = 0;
    ::waitpid(pid, &status, 0);
    long long before = 0, peak = 0;
    // The output "41943040 52428800" gives a peak of 50 MiB and a growth of 10 MiB.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lld %lld", &before, &peak) != 2)
        throw std::runtime_error("the transfer process failed");
    return {peak, peak - before};
}

// The peak resident size of a fresh process moving one file each way.
void BM_PeakMemory(benchmark::State& state) {
    const int64_t size = state.range(0);
    auto& b = backend();
    const std::string id = b.documentOf(size);
    const fs::path target = b.work() / "downloaded.bin";
    Peak up, down;
    int64_t curlPeak = 0;
    for (auto _ : state) {
        auto [upId, upUrl] = b.createDocument();
        up = transferInFreshProcess("upload", b.file(size).string(), upUrl);
        b.waitUntilUploaded(upId);
        b.remove(upId);
        down = transferInFreshProcess("download", b.downloadAddress(id), target.string());
        fs::remove(target);
        // The curl figure covers a download only, with a newly requested address.
        curlPeak = Backend::curl({"-sSf", "-o", target.string(), b.downloadAddress(id)});
        fs::remove(target);
    }
    state.counters["upload_peak_rss_MiB"] = double(up.peak) / kMiB;
    state.counters["upload_rss_growth_KiB"] = double(up.growth) / 1024;
    state.counters["download_peak_rss_MiB"] = double(down.peak) / kMiB;
    state.counters["download_rss_growth_KiB"] = double(down.growth) / 1024;
    state.counters["curl_command_peak_rss_MiB"] = double(curlPeak) / kMiB;
}
BENCHMARK(BM_PeakMemory)
    ->Arg(16 * kMiB)
    ->Arg(256 * kMiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Five seconds' worth of bytes at the set rate, after the bucket's initial
// second of allowance has been taken.
void BM_Throttled(benchmark::State& state, bool upload) {
    // The argument is a rate in bytes per second here, not a file size as in the other benchmarks.
    const int64_t rate = state.range(0);
    const int64_t size = 5 * rate;
    auto& b = backend();
    QNBandwidthThrottler throttler;
    throttler.setBytesPerSecond(rate);
    Manager agent(std::make_shared<OwnThrottle>(throttler));
    const std::string id = upload ? "" : b.documentOf(size);
    const fs::path target = b.work() / "throttled.bin";
    double ratio = 0;
    for (auto _ : state) {
        std::string upId, url;
        if (upload) {
            std::tie(upId, url) = b.createDocument();
        } else {
            url = b.downloadAddress(id);
        }
        // Taken right before the clock starts, since the bucket refills with time. With a full
        // bucket, five seconds' worth of bytes would need only about four, and the ratio would
        // read 1.25.
        throttler.requestTokens(rate);  // empties the full bucket
        const auto start = Clock::now();
        if (upload) {
            agent.upload(b.file(size), url);
        } else {
            agent.download(url, target);
        }
        const double elapsed = seconds(Clock::now() - start);
        state.SetIterationTime(elapsed);
        // 5,000,000 bytes in 5.1 s at a rate of 1,000,000 give about 0.98; a value above 1 means
        // the transfer ran faster than the set rate.
        ratio = double(size) / elapsed / double(rate);
        if (upload) {
            b.waitUntilUploaded(upId);
            b.remove(upId);
        } else {
            fs::remove(target);
        }
    }
    state.counters["rate_ratio"] = ratio;
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK_CAPTURE(BM_Throttled, download, false)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throttled, upload, true)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before Initialize, so that the benchmark library never sees the child's arguments.
    if (argc == 6 && argv[1] == kPeakChild)
        return runPeakChild(argv);
    benchmark::Initialize(&argc, argv);
    // An unknown option ends the program here, before any benchmark has built the back end.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
