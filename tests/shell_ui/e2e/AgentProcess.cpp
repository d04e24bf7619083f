/*
 * Runs the real agent as a child process inside a throwaway set of home folders and watches it
 * from outside. AgentHome makes the folders and the environment that points to them; AgentProcess
 * lays that environment over the test's own, starts the agent and collects its exit status.
 * Waiting goes through turnUntil, which keeps the main context turning, so a home must outlive the
 * processes started in it. The remaining functions build an agent folder aimed at a local server
 * and query the display with shell tools.
 */
#include "AgentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/config/QNSettingsManager.h"
#include "core/config/QNSharedConfig.h"
#include "platform/MainQueue.h"
#include "shell_ui/app/QNLoginModule.h"
#include "support/DevServer.h"
#include "support/TempHome.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace fs = std::filesystem;

namespace qn::testing {

bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The inner condition is never true, so each pass turns the context for a slice of about
        // 20 ms before done is asked again. A condition that already holds returns at once,
        // without turning the context.
        qn::MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return true;
}

AgentHome::AgentHome(std::optional<fs::path> dataHome) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "qn-agent-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    dataHome_ = dataHome.value_or(root_ / "data");
    for (const char* sub : {"home/Documents", "config", "cache", "run"})
        fs::create_directories(root_ / sub);
    fs::create_directories(dataHome_);
    // The XDG base directory rules require a runtime folder that only its owner can access.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
}

AgentHome::~AgentHome() {
    std::error_code ignored;
    // The error code overload keeps the destructor from throwing. A data folder supplied by the
    // caller from outside the root is left alone.
    fs::remove_all(root_, ignored);
}

fs::path AgentHome::sharedConfig() const {
    return dataHome_ / QNSharedConfig::bundleIdentifier / QNSharedConfig::fileName;
}

std::map<std::string, std::string> AgentHome::environment() const {
    return {{"HOME", home().string()},
            {"XDG_DATA_HOME", dataHome_.string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
}

void AgentHome::acceptAgreement(const fs::path& agent) const {
    QNSharedConfig config(dataHome_ / QNSharedConfig::bundleIdentifier);
    // Without an install id nothing is recorded. The agent is another process, so the value must
    // be written out by synchronize before the launch.
    if (const auto id = QNSettingsManager::installID(agent))
        config.set(qn::PlistValue(*id), "qnLastEulaInstallID");
    config.synchronize();
}

std::vector<std::string> AgentHome::log() const {
    std::vector<std::string> lines;
    const fs::path folder = dataHome_ / "QNCofferSync/Logs";
    std::error_code error;
    // With the error code, a log folder that does not exist yet gives an empty list, so callers
    // can poll from the moment the agent starts.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".log")
            continue;
        std::ifstream in(entry.path());
        // The first 24 characters are the time; a line of 24 characters or fewer is kept whole.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 24 ? line.substr(24) : line);  // drop the time
    }
    return lines;
}

bool AgentHome::logged(const std::string& line) const {
    for (const auto& entry : log()) {
        // The whole line must match, level tag included, once the time is gone.
        if (entry == line)
            return true;
    }
    return false;
}

AgentProcess::AgentProcess(const fs::path& agent, const AgentHome& home) {
    // A map makes the home's values replace inherited ones, so no variable is passed twice.
    // Splitting at the first equals sign keeps later ones in the value: A=b=c gives A and b=c.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : home.environment())
        env[key] = value;
    std::vector<std::string> texts;
    for (const auto& [key, value] : env)
        texts.push_back(key + "=" + value);
    // The pointers lead into the strings, so they are collected only once that vector is complete;
    // growing it afterwards could move the characters.
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string path = agent.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (home.root() / "agent.out").string();
    // Appending lets two agents in one home share the file without overwriting each other.
    // Standard error is duplicated second, because it has to follow the already redirected
    // standard output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // After a failed start the pid stays -1, so running is false and waitExit returns no status.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

AgentProcess::~AgentProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Also collects the exit status, which the system hands out only once, so it is stored here. Later
// calls return early and never wait on a pid that may since belong to another process.
bool AgentProcess::running() {
    if (pid_ < 0 || status_)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void AgentProcess::terminate() {
    // Asking running first avoids signalling a pid that has already been collected.
    if (running())
        ::kill(pid_, SIGTERM);
}

std::optional<int> AgentProcess::waitExit(std::chrono::milliseconds timeout) {
    // The polling itself fills in the status, through running.
    turnUntil([this] { return !running(); }, timeout);
    return status_;
}

namespace {

// In XML element text only these two characters must be escaped. Going character by character
// keeps the ampersand of a replacement from being escaped again.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

fs::path agentBundleFor(const DevServer& server, const fs::path& agent, const fs::path& folder,
                        const fs::path& program) {
    const fs::path original = agent.parent_path();
    fs::create_directories(folder);
    // copy_file throws when its target exists, so the folder must not already hold a bundle.
    fs::copy_file(program.empty() ? agent : program, folder / "quillary-coffer");
    fs::copy_file(original / "Localizable.strings", folder / "Localizable.strings");
    // The login window's module, which the agent loads from beside itself.
    if (const fs::path module = original / kLoginModuleFileName; fs::exists(module))
        fs::copy_file(module, folder / kLoginModuleFileName);
    fs::copy(original / "images", folder / "images", fs::copy_options::recursive);
    std::string info = readFile(original / "Info.plist");
    const auto replaceValue = [&info](const std::string& key, const std::string& value) {
        const std::string tag = "<key>" + key + "</key>";
        const size_t at = info.find(tag);
        if (at == std::string::npos)
            throw std::runtime_error("the build configuration has no " + key);
        // The value starts 8 characters after the opening string tag, which is the length of that
        // tag. Each call searches the text afresh, so earlier replacements may change its length.
        const size_t start = info.find("<string>", at) + 8;
        const size_t end = info.find("</string>", start);
        info.replace(start, end - start, xmlEscaped(value));
    };
    replaceValue("BackendURL", server.baseUrl());
    replaceValue("OidcConfig", server.discoveryUrl());
    replaceValue("Issuer", server.issuer());
    replaceValue("Audience", server.audience());
    writeFile(folder / "Info.plist", info);
    return folder / "quillary-coffer";
}

int runTool(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool windowShown(const std::string& title) {
    // xwininfo prints titles in double quotes, so including them matches a whole title, not part
    // of a longer one. The title sits inside a single-quoted shell word and must not contain an
    // apostrophe.
    return runTool("xwininfo -root -tree 2>/dev/null | grep -F -q '\"" + title + "\"'") == 0;
}

}  // namespace qn::testing
