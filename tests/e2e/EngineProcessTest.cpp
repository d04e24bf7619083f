// The engine in a process of its own, on a scenario's files: the ground for
// the scenarios that kill it in the middle of a transfer.
#include <gtest/gtest.h>

#include "support/scenario/EngineProcess.h"
#include "support/scenario/SyncScenario.h"

using namespace qn::testing;

TEST(EngineProcess, RunsCyclesOnTheScenariosFilesAndCanBeKilled) {
    SyncScenario scenario;
    scenario.plantFile("a.txt", "a");
    EngineProcess runner(QN_ENGINE_RUNNER, scenario.setup(), scenario.scratch() / "runner.out", 2);
    EXPECT_EQ(runner.wait(), 0) << runner.output();
    EXPECT_EQ(runner.output(), "cycle 1: idle\ncycle 2: idle\n");

    // A killed engine leaves the files to the next one.
    EngineProcess killed(QN_ENGINE_RUNNER, scenario.setup(), scenario.scratch() / "killed.out",
                         1000);
    killed.kill();
    scenario.restartEngine();
    EXPECT_EQ(scenario.syncOnce(), QNSyncStatus::idle());
}
