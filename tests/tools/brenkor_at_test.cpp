// brenkor_at against the simulated card: what an engineer sees when checking a card by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/cardsim_harness.h"

namespace {

using namespace harness;

struct ToolRun {
    int status;
    std::string output;
};

ToolRun RunTool(const std::string& deviceDir, const std::string& arguments) {
    std::string command =
        "BRENKOR_DEVICE_DIR='" + deviceDir + "' " BRENKOR_AT_BIN " " + arguments + " 2>&1";
    ToolRun run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char chunk[512];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
        run.output.append(chunk, got);
    }
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(BrenkorAt, PrintsTheCardsRepliesThroughTheLibrary) {
    TempDir dir;
    Cardsim card;
    ASSERT_TRUE(card.Start({"--dir", dir.Path() + "/dev", "--boot-ms", "50"}));
    ToolRun run = RunTool(dir.Path() + "/dev", "AT+CSQ");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("+CSQ: 17,99"), std::string::npos) << run.output;
}

TEST(BrenkorAt, AnUnansweredCommandGivesOne) {
    TempDir dir;
    Cardsim card;
    std::string script = dir.Path() + "/card.script";
    std::ofstream(script) << "AT+CGSN: silent\n";
    ASSERT_TRUE(card.Start({"--dir", dir.Path() + "/dev", "--boot-ms", "50", "--script", script}));
    ToolRun run = RunTool(dir.Path() + "/dev", "--timeout 200 AT+CGSN");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("(no reply)"), std::string::npos) << run.output;
}

TEST(BrenkorAt, NoCardGivesTwoAndSaysWhy) {
    TempDir dir;
    ToolRun run = RunTool(dir.Path(), "AT");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("no card's modem port is active"), std::string::npos) << run.output;
}

}  // namespace
