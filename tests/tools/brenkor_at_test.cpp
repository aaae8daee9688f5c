// brenkor_at against the simulated card: what an engineer sees when checking a card by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/cardsim_harness.h"
#include "tests/common/run_program.h"

namespace {

using namespace harness;

// Stderr is merged into stdout, so the tests look for replies and error messages alike in run.out.
ProgramRun RunTool(const std::string& deviceDir, const std::vector<std::string>& args) {
    return RunProgram(BRENKOR_AT_BIN, args, {"BRENKOR_DEVICE_DIR=" + deviceDir},
                      Stderr::kWithStdout);
}

TEST(BrenkorAt, PrintsTheCardsRepliesThroughTheLibrary) {
    TempDir dir;
    // Declared after the folder, so the card is destroyed before the folder it was started in.
    Cardsim card;
    ASSERT_TRUE(card.StartIn(dir));
    ProgramRun run = RunTool(dir.PathOf("dev"), {"AT+CSQ"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("+CSQ: 17,99"), std::string::npos) << run.out;
}

TEST(BrenkorAt, AnUnansweredCommandGivesOne) {
    TempDir dir;
    Cardsim card;
    // The script line leaves this one command unanswered, and the short timeout below keeps the
    // wait brief.
    ASSERT_TRUE(card.StartIn(dir, "AT+CGSN: silent\n"));
    ProgramRun run = RunTool(dir.PathOf("dev"), {"--timeout", "200", "AT+CGSN"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("(no reply)"), std::string::npos) << run.out;
}

TEST(BrenkorAt, NoCardGivesTwoAndSaysWhy) {
    TempDir dir;
    // No card is started and the folder is empty, which must give 2, distinct from the 1 for a
    // card that doesn't answer.
    ProgramRun run = RunTool(dir.Path().string(), {"AT"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("no card's modem port is active"), std::string::npos) << run.out;
}

}  // namespace
