/*
 * Runs the server binary as a child process and turns the JSON it prints into connection details
 * and tokens. Both start() and createUser() follow one path: build the arguments, spawn() with a
 * pipe as stdout, readFrom() the pipe, then parse. The server stays alive after its first line,
 * while the create-user child is read to the end and reaped. pid_ says whether there is a server
 * to stop, and terminate() resets it to -1. Every child appends its stderr to the same server.log,
 * so log() covers restarts and user creation too.
 */
#include "support/DevServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace qn::testing {

namespace {

// Bounds the wait for the server's first line and also for the whole output of create-user.
constexpr auto kStartTimeout = std::chrono::seconds(60);

// Starts `argv` with stdout to `outFd` and stderr appended to `logPath`. Only
// async-signal-safe calls happen between fork and exec.
pid_t spawn(const std::vector<std::string>& args, int outFd, const fs::path& logPath) {
    // Everything that allocates memory is done before fork, since allocation is not
    // async-signal-safe. The pointers refer into `args`, which must not change until exec.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string log = logPath.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The death signal is set only from here on, so a parent that died just after fork would
        // go unnoticed. Comparing getppid() with the pid saved before fork catches that case.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        // The copy made by dup2 does not inherit O_CLOEXEC, so stdout survives exec while the
        // original pipe ends are closed by it.
        dup2(outFd, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Reads up to the first line feed, or everything until the writer closes.
std::string readFrom(int fd, bool oneLine, std::chrono::steady_clock::time_point deadline) {
    std::string out;
    char c[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is checked again even when the child
        // stays silent.
        const int ready = poll(&p, 1, 100);
        if (ready <= 0)
            continue;
        // With one byte per read, c[0] is the byte just appended, so the loop stops exactly at the
        // line feed.
        const ssize_t n = read(fd, c, oneLine ? 1 : sizeof c);
        if (n <= 0)
            break;
        out.append(c, size_t(n));
        if (oneLine && c[0] == '\n')
            break;
    }
    return out;
}

// The -1 that waitFor() returns for a failed waitpid is not a real wait status, so it is tested
// before the macros. A child that called exit(3) gives "exit code 3".
std::string describeWaitStatus(int status) {
    if (status == -1)
        return "lost";
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// Polls every 10 ms and kills the child once the timeout has passed. The blocking waitpid after
// SIGKILL reaps it, so no zombie remains and the status then names signal 9.
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

std::string DevServer::binaryPath() {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("QN_DEVSERVER"); env && *env)
        return env;
#ifdef QN_DEVSERVER_PATH
    return QN_DEVSERVER_PATH;
#else
    throw std::runtime_error("no coffer-devserver binary: set QN_DEVSERVER");
#endif
}

DevServer::DevServer() : DevServer(Options{}) {}

DevServer::DevServer(Options options) : options_(std::move(options)) {
    const fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string templ = (base / "qn-devserver-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `templ` holds the real folder name
    // afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder");
    root_ = templ;
    start();
}

DevServer::~DevServer() {
    stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void DevServer::start() {
    std::vector<std::string> args{binaryPath(), "--data", dataDir().string(), "--port", "0"};
    if (options_.enableControl)
        args.push_back("--enable-control");
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = spawn(args, fds[1], root_ / "server.log");
    // The parent must drop its write end: otherwise a child that exits without printing would
    // never cause end of file, and the read would last until the deadline.
    close(fds[1]);
    const std::string line =
        readFrom(fds[0], true, std::chrono::steady_clock::now() + kStartTimeout);
    close(fds[0]);
    // Parsing without exceptions turns an empty or broken line into a value that is not an object,
    // so one check covers a failed exec, a crash and a timeout.
    const auto ready = nlohmann::json::parse(line, nullptr, false);
    if (!ready.is_object() || !ready.contains("port")) {
        // Reaping the child first means its last messages are in the log before log() reads it.
        terminate();
        throw std::runtime_error("coffer-devserver did not start: " + log());
    }
    port_ = ready["port"].get<int>();
    baseUrl_ = ready["baseUrl"].get<std::string>();
    issuer_ = ready["issuer"].get<std::string>();
    audience_ = ready["audience"].get<std::string>();
    discoveryUrl_ = ready["discoveryUrl"].get<std::string>();
    identityProviderUrl_ = ready.value("identityProviderUrl", "");
}

int DevServer::terminate() {
    kill(pid_, SIGTERM);
    const int status = waitFor(pid_, std::chrono::seconds(10));
    pid_ = -1;
    return status;
}

void DevServer::stop() {
    if (pid_ <= 0)
        return;
    const int status = terminate();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "coffer-devserver did not stop cleanly (" << describeWaitStatus(status)
                      << "); its log:\n"
                      << log();
    }
}

void DevServer::restart() {
    stop();
    start();
}

std::vector<std::string> DevServer::tokenArgs() const {
    static const char* kShared[] = {"--issuer", "--audience", "--access-token-ttl",
                                    "--refresh-token-ttl"};
    std::vector<std::string> out;
    // Stopping one short of the end guarantees that a flag has a value after it and also handles
    // an empty list. From {"--api-key", "k", "--issuer", "x"} only "--issuer", "x" is kept.
    for (size_t i = 0; i + 1 < options_.args.size(); ++i) {
        for (const char* flag : kShared) {
            if (options_.args[i] == flag) {
                out.push_back(options_.args[i]);
                out.push_back(options_.args[i + 1]);
            }
        }
    }
    return out;
}

DevServerUser DevServer::createUser(const std::string& name, std::optional<int64_t> storageLimit,
                                    std::optional<std::string> password) {
    std::vector<std::string> args{binaryPath(), "--data", dataDir().string()};
    const auto shared = tokenArgs();
    args.insert(args.end(), shared.begin(), shared.end());
    if (storageLimit) {
        args.push_back("--storage-limit");
        args.push_back(std::to_string(*storageLimit));
    }
    if (password) {
        args.push_back("--password");
        args.push_back(*password);
    }
    args.push_back("create-user");
    args.push_back(name);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = spawn(args, fds[1], root_ / "server.log");
    close(fds[1]);
    const std::string out =
        readFrom(fds[0], false, std::chrono::steady_clock::now() + kStartTimeout);
    close(fds[0]);
    waitFor(pid, std::chrono::seconds(30));
    const auto j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_object() || !j.contains("access_token")) {
        throw std::runtime_error("create-user failed: " + out + " " + log());
    }
    return {j["userId"], j["name"], j["access_token"], j["refresh_token"]};
}

std::string DevServer::log() const {
    std::ifstream in(root_ / "server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace qn::testing
