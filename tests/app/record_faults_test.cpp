// When the records cannot be written: the station goes on testing, keeps every pass, tells the
// operator once, and writes them all once it can.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "results/local/fallback_file.h"
#include "tests/app/station_run.h"
#include "tests/common/small_filesystem.h"
#include "tests/common/table_rows.h"
#include "tests/results/hostile_files.h"

namespace station_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::SizeIs;

class RecordFaults : public StationRun {
protected:
    RecordFaults() : m_xdg("XDG_DATA_HOME", m_dir.PathOf("xdg").c_str()) {}

    // The station's records go to path from the next station opened on.
    void RecordTo(const std::string& path) {
        m_records = path;
        m_resultsEnv.Set(path.c_str());
    }

    // One more pass of the card that stays plugged in; its verdict must show as before.
    void TestCardAgain() {
        ASSERT_TRUE(RunPass());
        EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const QString& text : m_boxes.texts) {
            texts.push_back(text.toStdString());
        }
        return texts;
    }

    bool BoxesShown(std::size_t count) {
        return window_test::RunEventsUntil([&] { return m_boxes.texts.size() >= count; });
    }

    harness::ScopedEnv m_xdg;
    std::string m_records = ResultsPath();
    BoxAnswerer m_boxes;
};

TEST_F(RecordFaults, FullDiskKeepsPassesAndWritesThemOnceThereIsRoom) {
    harness::SmallFilesystem disk(512);
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.WhyNot();
    }
    RecordTo(disk.PathOf("results.db"));
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();
    ASSERT_THAT(StoredPasses(1, m_records), SizeIs(1));

    disk.Fill();
    TestCardAgain();
    ASSERT_TRUE(BoxesShown(1)) << "the operator was not told";
    TestCardAgain();
    disk.Unfill();
    TestCardAgain();

    std::vector<results::PassRecord> passes = StoredPasses(4, m_records);
    ASSERT_THAT(passes, SizeIs(4)) << "a pass was lost";
    for (std::size_t i = 1; i < passes.size(); ++i) {
        EXPECT_LE(passes[i - 1].startedAtMs, passes[i].startedAtMs) << "kept in order";
    }
    ASSERT_TRUE(BoxesShown(2));
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_THAT(boxes, SizeIs(2)) << "once per episode, and once when it works again";
    EXPECT_THAT(boxes[0], HasSubstr(m_records));
    EXPECT_THAT(boxes[0], HasSubstr("无法写入"));
    EXPECT_THAT(boxes[1], HasSubstr("恢复"));
}

TEST_F(RecordFaults, ReadOnlyFolderKeepsPassesForTheNextStart) {
    harness::SmallFilesystem disk(512);
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.WhyNot();
    }
    ASSERT_TRUE(disk.SetReadOnly(true));
    RecordTo(disk.PathOf("results.db"));
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));

    StartAndRunOnePass();
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
    ASSERT_TRUE(BoxesShown(1));
    EXPECT_THAT(BoxTexts()[0], HasSubstr(m_records));
    Dialog().OnClose();
    std::string fallback = m_dir.PathOf("xdg/brenkor_test/results.db.pending.jsonl");
    EXPECT_TRUE(std::filesystem::exists(fallback)) << "the pass was not kept at close";

    ASSERT_TRUE(disk.SetReadOnly(false));
    OpenStation(OneCommandPlan("AT", 1, 1000));
    StartAndRunOnePass();

    EXPECT_THAT(StoredPasses(2, m_records), SizeIs(2));
    EXPECT_FALSE(std::filesystem::exists(fallback)) << "imported, so gone";
}

TEST_F(RecordFaults, OurDamagedDatabaseIsSetAsideNeverOverwritten) {
    ASSERT_TRUE(hostile::MakeDamagedDatabase(m_records));
    const std::string damaged = harness::ReadFile(m_records);
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));

    StartAndRunOnePass();

    EXPECT_THAT(StoredPasses(1), SizeIs(1));
    ASSERT_TRUE(BoxesShown(1));
    EXPECT_THAT(BoxTexts()[0], HasSubstr("已损坏"));
    // Its -wal and -shm come beside it when its passes are read for the new file.
    std::vector<std::string> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("results.db.corrupt-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm")) {
            setAside.push_back(entry.path().string());
        }
    }
    ASSERT_THAT(setAside, SizeIs(1));
    EXPECT_EQ(harness::ReadFile(setAside[0]), damaged);
    EXPECT_THAT(BoxTexts()[0], HasSubstr(setAside[0]));
}

// What a member of the shared folder's group may leave under the name of the database or of its
// fallback file: the station keeps testing, tells the operator the path and why, writes nothing
// through it, moves nothing, and keeps the pass in a fallback file that is its own.
struct PlantedCase {
    const char* name;
    hostile::Plant plant;
    bool atFallback;  // the database is then a link too, so that the fallback file is needed
    const char* why;
};

using harness::PrintTo;

class PlantedInTheFolder : public RecordFaults, public ::testing::WithParamInterface<PlantedCase> {
protected:
    harness::TempDir m_elsewhere;
    std::string m_outside = m_elsewhere.PathOf(".bashrc");
};

TEST_P(PlantedInTheFolder, StationKeepsTestingAndTellsWhyAndWritesNothingThroughIt) {
    const std::string primary = results::FallbackPathFor(m_records);
    const std::string planted = GetParam().atFallback ? primary : m_records;
    if (GetParam().atFallback) {
        ASSERT_EQ(::symlink("/dev/null", m_records.c_str()), 0);
    }
    ASSERT_TRUE(hostile::PlantAt(GetParam().plant, planted, m_outside));
    const std::string before = hostile::Snapshot(planted);
    ASSERT_TRUE(StartCard());
    OpenStation(OneCommandPlan("AT", 1, 1000));

    StartAndRunOnePass();
    EXPECT_EQ(Dialog().m_lblResult.Text(), "PASS");
    const std::string keptIn =
        GetParam().atFallback ? m_dir.PathOf("xdg/brenkor_test/results.db.pending.jsonl") : primary;
    ASSERT_TRUE(window_test::RunEventsUntil([&] {
        results::Result<results::FallbackContents> kept = results::ReadFallback(keptIn);
        return kept.ok() && kept->records.size() == 1;
    })) << "the pass was not kept in "
        << keptIn;
    const std::size_t boxes = GetParam().atFallback ? 2 : 1;
    ASSERT_TRUE(BoxesShown(boxes));
    EXPECT_THAT(BoxTexts(), Contains(AllOf(HasSubstr(planted + ": "), HasSubstr(GetParam().why))));
    Dialog().OnClose();

    EXPECT_EQ(hostile::Snapshot(planted), before);
    EXPECT_EQ(harness::ReadFile(m_outside), hostile::kOutsideText);
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos)
            << entry.path();
    }
}

const PlantedCase kPlantedCases[] = {
    {"DatabaseLinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, false, "a symbolic link"},
    {"DatabaseNamedPipe", hostile::Plant::kNamedPipe, false, "a named pipe"},
    {"AnotherProgramsDatabase", hostile::Plant::kOtherDatabase, false, "another program"},
    {"FallbackLinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, true, "a symbolic link"},
};

INSTANTIATE_TEST_SUITE_P(Planted, PlantedInTheFolder, ::testing::ValuesIn(kPlantedCases),
                         harness::RowName<PlantedCase>);

}  // namespace
}  // namespace station_test
