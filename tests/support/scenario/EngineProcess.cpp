/*
 * Starts the runner program as a child process, sends its standard output to a file, and watches,
 * kills or reaps it. pid_ carries the state: positive while there is a child to reap, -1
 * otherwise, which makes kill() and wait() harmless to repeat.
 */
#include "support/scenario/EngineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

#include "support/TempHome.h"

extern char** environ;

namespace qn::testing {

EngineProcess::EngineProcess(const std::filesystem::path& runner, const EngineSetup& setup,
                             const std::filesystem::path& outputFile, int cycles)
    : outputFile_(outputFile) {
    std::vector<std::string> args = {runner.string(),
                                     "--folder",
                                     setup.syncFolder.string(),
                                     "--database",
                                     setup.databaseFolder.string(),
                                     "--backend",
                                     setup.backendURL,
                                     "--access-token",
                                     setup.accessToken,
                                     "--refresh-token",
                                     setup.refreshToken,
                                     "--cycles",
                                     std::to_string(cycles)};
    if (setup.mode == QNSyncMode::cloudOnly)
        args.push_back("--cloud-only");
    if (setup.deleteServerCopy)
        args.push_back("--delete-server-copy");
    // The pointers refer into the strings of `args`, so `args` must not change from here until the
    // spawn; the closing null ends the list.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child, and emptied if it exists. Standard error is not redirected.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + runner.string());
    }
}

EngineProcess::~EngineProcess() {
    if (pid_ > 0)
        kill();
}

bool EngineProcess::running() const {
    if (pid_ <= 0)
        return false;
    // WNOWAIT leaves an ended child for wait() to reap. With WNOHANG, si_pid stays zero while the
    // child is still running.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

void EngineProcess::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    wait();
}

int EngineProcess::wait() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be reused by the system, so it is forgotten to keep a later
    // kill() from hitting another process.
    pid_ = -1;
    // A process ended by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string EngineProcess::output() const {
    std::error_code ec;
    // Gives an empty string while the child has not yet created the file.
    return std::filesystem::exists(outputFile_, ec) ? readFile(outputFile_) : std::string();
}

}  // namespace qn::testing
