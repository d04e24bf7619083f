// coffer-devserver: the local Coffer back end for tests and first runs.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include "AuthService.h"
#include "CommandLine.h"
#include "DataFolder.h"
#include "DevServer.h"
#include "Time.h"
#include "UserTokens.h"

using namespace qn::devserver;

namespace {

// Opens the data folder directly and needs no running server.
int createUser(const CommandLine& cl) {
    const auto clock = qn::Clock::system();
    DataFolder data(cl.options.dataDir, clock);
    AuthService auth(data.keys, data.refreshTokens, data.users, clock, cl.options.auth);
    const auto answer =
        createUserWithTokens(data.users, auth, cl.userName, cl.storageLimit,
                             cl.options.defaultStorageLimit, toMillis(clock->now()));
    // Also applies to an existing user of that name, whose password is replaced; without the
    // option the password is left untouched.
    if (cl.password)
        data.passwords.set(answer["userId"].get<std::string>(), *cl.password);
    std::cout << answer.dump() << std::endl;
    return 0;
}

// Serves until SIGINT or SIGTERM. The signals are blocked in every thread and
// taken here with sigtimedwait, so stopping runs outside a signal handler.
int serve(const CommandLine& cl) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the mask, so this has to come before any thread starts. A thread with
    // the signals unblocked could receive one and end the process by the default action.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);

    DevServer server(cl.options);
    const auto& o = server.options();
    const nlohmann::json ready{
        {"port", server.port()},
        {"baseUrl", server.baseUrl()},
        {"issuer", o.auth.issuer},
        {"audience", o.auth.audience},
        {"discoveryUrl", server.baseUrl() + "/.well-known/openid-configuration"},
        {"identityProviderUrl", server.identityProviderUrl()}};
    // Standard output gets this one JSON line, flushed so that a program reading a pipe sees it at
    // once; the text for people goes to standard error.
    std::cout << ready.dump() << std::endl;
    std::cerr << "coffer-devserver: serving " << server.baseUrl() << " from " << o.dataDir.string()
              << (o.enableControl ? " (control interface on)" : "") << std::endl;

    std::atomic<bool> finished = false;
    std::thread runner([&] {
        server.run();
        finished = true;
    });
    // sigtimedwait returns the signal's number, or -1 after 200 ms, so the loop also notices
    // within about that time that run() ended by itself.
    const timespec tick{0, 200'000'000};
    while (!finished) {
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0)
            break;
    }
    // Has to precede the join, which would otherwise wait for a run() that nobody told to end. The
    // thread uses `server` and `finished` by reference, so it must be joined before they go out of
    // scope.
    server.stop();
    runner.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                                std::getenv("COFFER_DEVSERVER_API_KEY"));
        switch (cl.action) {
            case CommandLine::Action::Help:
                std::cout << usageText();
                return 0;
            case CommandLine::Action::CreateUser:
                return createUser(cl);
            case CommandLine::Action::Serve:
                return serve(cl);
        }
    } catch (const std::invalid_argument& error) {
        // Must be caught before std::exception, its base class. Bad arguments print the usage and
        // exit with 2, other failures exit with 1.
        std::cerr << "coffer-devserver: " << error.what() << "\n\n" << usageText();
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "coffer-devserver: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
