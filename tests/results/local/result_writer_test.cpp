// The writer thread: every pass committed or kept in the fallback file before it is told,
// taken back once writing works, carried over a restart, within its bound at close, and
// several writer processes on one file losing nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "results/common/pass_identity.h"
#include "results/common/record_json.h"
#include "results/local/fallback_file.h"
#include "results/local/result_writer.h"
#include "results/local/set_aside.h"
#include "tests/common/scoped_env.h"
#include "tests/common/small_filesystem.h"
#include "tests/common/table_rows.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"
#include "tests/results/hostile_files.h"
#include "tests/results/set_aside_elsewhere.h"

namespace {

using harness::PrintTo;
using results::PassRecord;
using std::chrono::milliseconds;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;

PassRecord MakePass(int n) {
    PassRecord pass;
    pass.id = results::NewPassId();
    pass.station = "writer-test";
    pass.startedAtMs = 1'765'000'000'000 + n * 1000;
    pass.endedAtMs = pass.startedAtMs + 900;
    pass.durationMs = 900;
    pass.verdict = n % 2 == 0 ? results::Verdict::kPass : results::Verdict::kFail;
    results::CommandResult command;
    command.section = "1";
    command.sent = "AT+CSQ";
    command.reply = "\r\n+CSQ: " + std::to_string(n) + ",99\r\n\r\nOK\r\n";
    command.outcome = results::Outcome::kPass;
    command.attempts = 1;
    pass.commands.push_back(command);
    return pass;
}

bool InFallbackFile(const std::string& path, const std::string& id) {
    results::Result<results::FallbackContents> contents = results::ReadFallback(path);
    if (!contents.ok()) {
        return false;
    }
    for (const PassRecord& pass : contents->records) {
        if (pass.id == id) {
            return true;
        }
    }
    return false;
}

// What the writer said, in order. A pass told as kept is looked for in its fallback file right
// then: the station prints its verdict line on hearing it.
class HeardFromWriter : public results::WriterEvents {
public:
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    std::size_t Handled() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_handled;
    }
    std::string LastFallback() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lastFallback;
    }

private:
    void Say(std::string line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
    }
    void OnPassRecorded(const PassRecord& record, const std::string& fallbackPath) override {
        std::string line = "stored";
        if (!fallbackPath.empty()) {
            line = InFallbackFile(fallbackPath, record.id) ? "kept" : "kept, not in the file";
        }
        // Counted with its line, so that a test that waited for the count sees the line.
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_handled;
        if (!fallbackPath.empty()) {
            m_lastFallback = fallbackPath;
        }
        m_lines.push_back(std::move(line));
    }
    void OnWritingFailed(const std::string&, const std::string&) override { Say("failing"); }
    void OnWritingResumed(const std::string&) override { Say("resumed"); }
    void OnDatabaseSetAside(const std::string&, const std::string&, const std::string&) override {
        Say("set aside");
    }
    void OnPassesUnrecorded(std::size_t count, const std::string&) override {
        Say("unrecorded " + std::to_string(count));
    }
    void OnPassesLost(std::size_t count, const std::string&) override {
        Say("lost " + std::to_string(count));
    }
    void OnPassesRemoved(std::int64_t count, std::int64_t) override {
        Say("removed " + std::to_string(count));
    }
    void OnUpkeepFailed(const std::string& reason) override { Say("removal failed: " + reason); }
    void OnPassesImported(const std::string&, std::size_t count) override {
        Say("imported " + std::to_string(count));
    }
    void OnFallbackTrouble(const std::string&, const std::string& reason) override {
        Say("fallback trouble: " + reason);
    }
    void OnFallbackLinesKept(const std::string&, const std::string& keptAs, std::size_t lines,
                             const std::string&) override {
        Say("kept " + std::to_string(lines) + " in " +
            std::filesystem::path(keptAs).filename().string());
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::size_t m_handled = 0;
    std::string m_lastFallback;
};

// The writer's clock in virtual time: each pause passes at once and is added up; a wait for
// work is real. With a hold, the pause that would pass holdAt waits in real time until Close
// is asked, as a commit does that is in flight when the station closes; a pause Close cuts
// short adds nothing.
class VirtualClock : public results::WorkerClock {
public:
    explicit VirtualClock(std::optional<milliseconds> holdAt = std::nullopt) : m_holdAt(holdAt) {}

    milliseconds Elapsed() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_elapsed;
    }
    bool Holding() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_holding;
    }
    // Where virtual time stood when the hold ended.
    std::optional<milliseconds> ReleasedAt() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_releasedAt;
    }

    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::time_point() + Elapsed();
    }

    void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& hold,
              std::optional<milliseconds> wait, const std::function<bool()>& woken) override {
        if (!wait) {
            wake.wait(hold, woken);
            return;
        }
        bool holdHere = false;
        {
            std::lock_guard<std::mutex> noted(m_lock);
            holdHere = m_holdAt && !m_releasedAt && m_elapsed + *wait > *m_holdAt;
            m_holding = holdHere;
            if (!holdHere) {
                m_elapsed += *wait;
            }
        }
        if (holdHere) {
            wake.wait(hold, woken);
            std::lock_guard<std::mutex> noted(m_lock);
            m_holding = false;
            m_releasedAt = m_elapsed;
        }
    }

private:
    mutable std::mutex m_lock;
    std::optional<milliseconds> m_holdAt;
    milliseconds m_elapsed{0};
    bool m_holding = false;
    std::optional<milliseconds> m_releasedAt;
};

std::vector<PassRecord> Stored(const std::string& path) {
    std::vector<PassRecord> passes;
    results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(path);
    if (store.ok()) {
        store->ForEach({}, true, [&](const PassRecord& pass) {
            passes.insert(passes.begin(), pass);
            return true;
        });
    }
    return passes;
}

class ResultWriterTest : public harness::TempDirTest {
protected:
    ResultWriterTest() : m_xdg("XDG_DATA_HOME", PathOf("xdg").c_str()) {}

    harness::ScopedEnv m_xdg;
    std::string m_db = PathOf("results.db");
    HeardFromWriter m_heard;
};

TEST_F(ResultWriterTest, CommitsEachPassInOrderAndSaysSoOnce) {
    results::ResultWriter writer(m_db, m_heard);
    writer.Start();
    std::vector<PassRecord> passes = {MakePass(0), MakePass(1), MakePass(2)};
    for (const PassRecord& pass : passes) {
        writer.Submit(pass);
    }
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("stored", "stored", "stored"));
    std::vector<PassRecord> stored = Stored(m_db);
    ASSERT_THAT(stored, SizeIs(3));
    for (std::size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(stored[i].id, passes[i].id);
        EXPECT_EQ(stored[i].commands.at(0).reply, passes[i].commands[0].reply);
    }
}

TEST_F(ResultWriterTest, KeepsPassesInAFallbackFileWhileTheFolderCannotBeMadeAndTakesThemOnRetry) {
    // A file where the database's folder should be: nothing can be created under it.
    std::string blocked = WriteFile("blocked", "not a folder");
    std::string db = blocked + "/results.db";
    results::ResultWriter writer(db, m_heard);
    writer.Start();
    writer.Submit(MakePass(0));
    writer.Submit(MakePass(1));
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 2; }));
    writer.Retry();

    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    writer.Retry();
    ASSERT_TRUE(harness::WaitFor([&] { return Stored(db).size() == 2; }));
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept", "kept", "resumed", "imported 2"))
        << "told once per episode, each pass once, after it was in the fallback file";
    EXPECT_FALSE(std::filesystem::exists(m_heard.LastFallback())) << "emptied once imported";
}

TEST_F(ResultWriterTest, KeptPassesComeBackAtTheNextStart) {
    std::string blocked = WriteFile("blocked", "not a folder");
    std::string db = blocked + "/results.db";
    std::string fallback = results::FallbackPathFor(PathOf("xdg/brenkor_test/results.db"));
    {
        results::ResultWriter writer(db, m_heard);
        writer.Start();
        writer.Submit(MakePass(0));
        writer.Submit(MakePass(1));
        ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 2; }));
        EXPECT_EQ(m_heard.LastFallback(), fallback) << "the folder of the database is no folder";
    }
    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept", "kept"))
        << "nothing left for close";

    // The next start may record elsewhere: it still takes the kept passes in.
    HeardFromWriter next;
    results::ResultWriter writer(m_db, next);
    writer.Start();
    writer.Close();

    EXPECT_THAT(Stored(m_db), SizeIs(2));
    EXPECT_THAT(next.Lines(), ElementsAre("imported 2"));
    EXPECT_FALSE(std::filesystem::exists(fallback));
}

TEST_F(ResultWriterTest, UnreadableFallbackLinesAreKeptForAPerson) {
    std::string fallback = results::FallbackPathFor(m_db);
    ASSERT_FALSE(results::AppendToFallback(fallback, {MakePass(0)}).has_value());
    { std::ofstream(fallback, std::ios::app) << "{\"id\": 12}\n"; }
    results::ResultWriter writer(m_db, m_heard);
    writer.Start();
    writer.Close();

    EXPECT_THAT(Stored(m_db), SizeIs(1));
    EXPECT_TRUE(std::filesystem::exists(fallback + ".unreadable"));
    EXPECT_FALSE(std::filesystem::exists(fallback));
}

// Two station processes writing one file while a reader reads it
TEST_F(ResultWriterTest, TwoWriterProcessesLoseNothing) {
    constexpr int kEach = 150;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HeardFromWriter heard;
            results::ResultWriter writer(m_db, heard);
            writer.Start();
            for (int n = 0; n < kEach; ++n) {
                writer.Submit(MakePass(n));
            }
            // Close would cut a wait for the other writer short and keep the rest in the
            // fallback file: every pass is committed first.
            proc::PollFor([&] { return heard.Handled() == kEach; }, std::chrono::seconds(60));
            writer.Close();
            std::vector<std::string> lines = heard.Lines();
            bool allStored =
                lines.size() == kEach &&
                std::all_of(lines.begin(), lines.end(), [](auto& l) { return l == "stored"; });
            ::_exit(allStored ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::size_t readerFailures = 0;
    for (int read = 0; read < 50; ++read) {
        results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(m_db);
        if (store.ok() && !store->List({}).ok()) {
            ++readerFailures;
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost a pass";
    }

    std::vector<PassRecord> stored = Stored(m_db);
    std::set<std::string> ids;
    for (const PassRecord& pass : stored) {
        ids.insert(pass.id);
    }
    EXPECT_EQ(ids.size(), 2u * kEach);
    EXPECT_EQ(readerFailures, 0u) << "a reader saw the file locked";
}

// Children that wait at the line until Go lets them all run at once, as the stations of
// several sockets start together; each exits with what its body returns.
class StartingLine {
public:
    StartingLine() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~StartingLine() {
        Go();
        ::close(m_fds[0]);
        ExitStatuses();
    }

    template <typename Body>
    void Fork(int count, Body body) {
        for (int child = 0; child < count; ++child) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(m_fds[1]);
                char byte = 0;
                while (::read(m_fds[0], &byte, 1) < 0 && errno == EINTR) {
                }
                ::_exit(body(child));
            }
            m_children.push_back(pid);
        }
    }

    void Go() {
        if (m_fds[1] >= 0) {
            ::close(m_fds[1]);
            m_fds[1] = -1;
        }
    }

    // Waits for every child; -1 for one that did not exit by itself.
    std::vector<int> ExitStatuses() {
        std::vector<int> statuses;
        for (pid_t pid : m_children) {
            int status = 0;
            bool exited = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
            statuses.push_back(exited ? WEXITSTATUS(status) : -1);
        }
        m_children.clear();
        return statuses;
    }

private:
    int m_fds[2] = {-1, -1};
    std::vector<pid_t> m_children;
};

// The stations of other sockets close with passes kept while this one imports the shared
// fallback file: a pass appended between the import's read and its removal was lost.
TEST_F(ResultWriterTest, SocketsKeepingPassesWhileAnotherImportsLoseNone) {
    constexpr int kChildren = 3;
    constexpr int kEach = 40;
    const std::string fallback = results::FallbackPathFor(m_db);
    StartingLine line;
    line.Fork(kChildren, [&](int) {
        for (int n = 0; n < kEach; ++n) {
            if (results::AppendToFallback(fallback, {MakePass(n)})) {
                return 1;
            }
        }
        return 0;
    });
    line.Go();
    for (int start = 0; start < 25; ++start) {
        HeardFromWriter heard;
        results::ResultWriter writer(m_db, heard);
        writer.Start();
        writer.Close();
    }
    EXPECT_THAT(line.ExitStatuses(), Each(0)) << "a pass could not be kept";

    std::set<std::string> ids;
    for (const PassRecord& pass : Stored(m_db)) {
        ids.insert(pass.id);
    }
    results::Result<results::FallbackContents> left = results::ReadFallback(fallback);
    ASSERT_TRUE(left.ok());
    for (const PassRecord& pass : left->records) {
        ids.insert(pass.id);
    }
    EXPECT_EQ(ids.size(), std::size_t{kChildren * kEach}) << "passes were lost";
}

// The stations of four sockets start on a damaged file at once: it is set aside once, and the
// new file that one of them made is not taken for damaged and set aside too.
TEST_F(ResultWriterTest, SocketsFindingTheFileDamagedSetItAsideOnce) {
    constexpr int kChildren = 4;
    ASSERT_TRUE(hostile::MakeDamagedDatabase(m_db));
    StartingLine line;
    line.Fork(kChildren, [&](int child) {
        HeardFromWriter heard;
        results::ResultWriter writer(m_db, heard);
        writer.Start();
        writer.Submit(MakePass(child));
        writer.Close();
        std::vector<std::string> lines = heard.Lines();
        return std::count(lines.begin(), lines.end(), "stored") == 1 ? 0 : 1;
    });
    line.Go();
    EXPECT_THAT(line.ExitStatuses(), Each(0)) << "a pass was not stored";

    std::vector<std::string> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(""))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("results.db.corrupt-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm")) {
            setAside.push_back(name);
        }
    }
    EXPECT_THAT(setAside, SizeIs(1));
    EXPECT_THAT(Stored(m_db), SizeIs(kChildren));
}

// The stations of three sockets write while a fourth sets the file aside and takes its passes
// into the new one: each pass a station told as stored is in the file at the path; none went
// into the file set aside after it was.
TEST_F(ResultWriterTest, SocketsWritingWhileTheFileIsSetAsideMoveToTheNewOne) {
    constexpr int kChildren = 3;
    constexpr int kHalf = 20;
    StartingLine line;
    line.Fork(kChildren, [&](int child) {
        HeardFromWriter heard;
        std::ofstream ids(PathOf("ids-" + std::to_string(child)));
        results::ResultWriter writer(m_db, heard);
        writer.Start();
        for (int n = 0; n < 2 * kHalf; ++n) {
            if (n == kHalf) {
                proc::PollFor([&] { return heard.Handled() == kHalf; }, std::chrono::seconds(60));
                proc::PollFor([&] { return !results::SetAsideFilesOf(m_db).empty(); },
                              std::chrono::seconds(60));
            }
            PassRecord pass = MakePass(n);
            ids << pass.id << "\n";
            writer.Submit(pass);
        }
        proc::PollFor([&] { return heard.Handled() == 2 * kHalf; }, std::chrono::seconds(60));
        writer.Close();
        std::vector<std::string> lines = heard.Lines();
        return lines == std::vector<std::string>(2 * kHalf, "stored") ? 0 : 1;
    });
    line.Go();
    ASSERT_TRUE(proc::PollFor([&] { return Stored(m_db).size() == kChildren * kHalf; },
                              std::chrono::seconds(60)));
    const std::string setAside = samples::SetAsideElsewhere(m_db, {});
    {
        // What the set-aside of a damaged file does under its lock, done after it here.
        results::Result<results::ResultStore> old = results::ResultStore::OpenReadOnly(setAside);
        results::Result<results::ResultStore> fresh = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(old.ok() && fresh.ok());
        std::vector<PassRecord> passes;
        ASSERT_FALSE(old->ForEachUnforwarded([&](const PassRecord& pass) {
            passes.push_back(pass);
            return true;
        }));
        ASSERT_FALSE(fresh->InsertBatch(passes));
    }
    EXPECT_THAT(line.ExitStatuses(), Each(0)) << "a pass was not told as stored";

    std::set<std::string> atPath;
    for (const PassRecord& pass : Stored(m_db)) {
        atPath.insert(pass.id);
    }
    std::size_t told = 0;
    for (int child = 0; child < kChildren; ++child) {
        std::ifstream ids(PathOf("ids-" + std::to_string(child)));
        for (std::string id; std::getline(ids, id); ++told) {
            EXPECT_TRUE(atPath.contains(id)) << "pass " << id << " of socket " << child;
        }
    }
    EXPECT_EQ(told, std::size_t{2 * kChildren * kHalf});
    EXPECT_THAT(Stored(setAside), SizeIs(kChildren * kHalf)) << "written after it was set aside";
}

// Another socket's station sets the file aside while this writer holds it: the next pass the
// writer tells as stored is in the file at the path, not in the one set aside.
TEST_F(ResultWriterTest, AfterAnotherSocketSetsTheFileAsideItsPassesGoToTheNewFile) {
    results::ResultWriter writer(m_db, m_heard);
    writer.Start();
    PassRecord before = MakePass(0);
    writer.Submit(before);
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 1; }));

    const std::string setAside = samples::SetAsideElsewhere(m_db, {});
    ASSERT_FALSE(setAside.empty());
    PassRecord after = MakePass(1);
    writer.Submit(after);
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("stored", "stored"));
    std::vector<PassRecord> atPath = Stored(m_db);
    ASSERT_THAT(atPath, SizeIs(1));
    EXPECT_EQ(atPath[0].id, after.id);
    ASSERT_THAT(Stored(setAside), SizeIs(1));
    EXPECT_EQ(Stored(setAside)[0].id, before.id);
}

// A damaged file's passes that the line's server has not confirmed come into the new file,
// and are told as imported, for the forwarder to send; one the server refused stays refused,
// with its reason, instead of being sent and refused again.
TEST_F(ResultWriterTest, ADamagedFilesUnforwardedPassesComeIntoTheNewOne) {
    const PassRecord refusedPass = MakePass(1);
    {
        results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store.ok()) << store.error().message;
        ASSERT_FALSE(store->InsertBatch({MakePass(0), refusedPass, MakePass(2)}));
        ASSERT_FALSE(store->MarkRefused(refusedPass.id, "value too long"));
    }
    ASSERT_EQ(samples::DamageTree(m_db, "pass_by_card"), "");
    results::ResultWriter writer(m_db, m_heard);
    writer.Start();
    writer.Submit(MakePass(3));
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("set aside", "imported 3", "stored"));
    EXPECT_THAT(Stored(m_db), SizeIs(4));
    EXPECT_THAT(results::SetAsideFilesOf(m_db), SizeIs(1));
    results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(m_db);
    ASSERT_TRUE(store.ok()) << store.error().message;
    results::Result<std::vector<results::ResultStore::RefusedPass>> refused =
        store->RefusedPasses();
    ASSERT_TRUE(refused.ok()) << refused.error().message;
    ASSERT_THAT(*refused, SizeIs(1));
    EXPECT_EQ((*refused)[0].id, refusedPass.id);
    EXPECT_EQ((*refused)[0].reason, "value too long");
    results::Result<std::vector<PassRecord>> waiting = store->Unforwarded(10);
    ASSERT_TRUE(waiting.ok()) << waiting.error().message;
    EXPECT_THAT(*waiting, SizeIs(3));
}

// Passes 1 to count of MakePass in a closed file: several levels in each of its trees.
void MakeFileOfPasses(const std::string& path, int count) {
    results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(path);
    ASSERT_TRUE(store.ok()) << store.error().message;
    std::vector<PassRecord> batch;
    for (int n = 1; n <= count; ++n) {
        batch.push_back(MakePass(n));
    }
    ASSERT_FALSE(store->InsertBatch(batch));
}

constexpr int kPassesInALargeFile = 3000;
// Checking, setting aside and taking in such a file takes seconds under ThreadSanitizer.
constexpr auto kLargeFileDeadline = std::chrono::seconds(180);

// Opening reads only where new passes go; the rest is checked when the station is idle.
TEST_F(ResultWriterTest, DamageOpeningDoesNotReadIsFoundWhenIdleAndTheFileSetAside) {
    MakeFileOfPasses(m_db, kPassesInALargeFile);
    ASSERT_EQ(samples::DamageFirstLeaf(m_db, "pass_by_time"), "");
    auto clock = std::make_shared<VirtualClock>();
    results::ResultWriter writer(m_db, m_heard);
    writer.SetClock(clock);
    writer.Start();
    writer.Submit(MakePass(kPassesInALargeFile + 1));
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Lines().size() == 3; }, kLargeFileDeadline));
    writer.Close();

    EXPECT_THAT(
        m_heard.Lines(),
        ElementsAre("stored", "set aside", "imported " + std::to_string(kPassesInALargeFile + 1)));
    EXPECT_GE(clock->Elapsed(), results::ResultWriter::kIdleBeforeCheck)
        << "checked before the station was idle";
    EXPECT_THAT(results::SetAsideFilesOf(m_db), SizeIs(1));
    EXPECT_THAT(Stored(m_db), SizeIs(kPassesInALargeFile + 1));
}

// A commit that meets such a page sets the file aside at once, rather than opening it again
// without reading that page and failing once more.
TEST_F(ResultWriterTest, ACommitMeetingDamageOpeningDoesNotReadSetsTheFileAside) {
    MakeFileOfPasses(m_db, kPassesInALargeFile);
    ASSERT_EQ(samples::DamageFirstLeaf(m_db, "pass_by_time"), "");
    results::ResultWriter writer(m_db, m_heard);
    writer.Start();
    writer.Submit(MakePass(0));  // the oldest: it goes into the damaged leaf
    writer.Close();

    EXPECT_THAT(
        m_heard.Lines(),
        ElementsAre("set aside", "imported " + std::to_string(kPassesInALargeFile), "stored"));
    EXPECT_THAT(Stored(m_db), SizeIs(kPassesInALargeFile + 1));
}

// ---- files planted in the shared folder ----------------------------------------------------

struct WriterPlantedRow {
    const char* name;
    hostile::Plant plant;
};

const WriterPlantedRow kPlantedDatabases[] = {
    {"LinkToAnotherUsersFile", hostile::Plant::kLinkToOutside},
    {"LinkToDevNull", hostile::Plant::kLinkToDevNull},
    {"LinkToAFreeName", hostile::Plant::kDanglingLink},
    {"NamedPipe", hostile::Plant::kNamedPipe},
    {"Folder", hostile::Plant::kFolder},
    {"AnotherProgramsDatabase", hostile::Plant::kOtherDatabase},
    {"AnotherProgramsMarkedDatabase", hostile::Plant::kMarkedOtherDatabase},
    {"TextFile", hostile::Plant::kNotSqlite},
};

class WriterOnPlantedDatabase : public ResultWriterTest,
                                public ::testing::WithParamInterface<WriterPlantedRow> {
protected:
    harness::TempDir m_elsewhere;
    std::string m_outside = m_elsewhere.PathOf(".profile");
};

// What is not a results database of ours is never set aside, replaced or written through: the
// station is told why and its passes go to the fallback file beside it.
TEST_P(WriterOnPlantedDatabase, IsLeftAsItIsAndThePassesGoToTheFallbackFile) {
    ASSERT_TRUE(hostile::PlantAt(GetParam().plant, m_db, m_outside));
    const std::string before = hostile::Snapshot(m_db);
    const PassRecord pass = MakePass(0);
    {
        results::ResultWriter writer(m_db, m_heard);
        writer.Start();
        writer.Submit(pass);
        writer.Close();
    }
    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept"));
    EXPECT_TRUE(InFallbackFile(results::FallbackPathFor(m_db), pass.id));
    EXPECT_EQ(hostile::Snapshot(m_db), before);
    EXPECT_EQ(harness::ReadFile(m_outside), hostile::kOutsideText);
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(""))) {
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos)
            << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, WriterOnPlantedDatabase, ::testing::ValuesIn(kPlantedDatabases),
                         harness::RowName<WriterPlantedRow>);

struct WriterPlantedFallbackRow {
    const char* name;
    hostile::Plant plant;
    bool atLock;
};

class WriterOnPlantedFallback : public ResultWriterTest,
                                public ::testing::WithParamInterface<WriterPlantedFallbackRow> {
protected:
    harness::TempDir m_elsewhere;
    std::string m_outside = m_elsewhere.PathOf(".bashrc");
};

// The database is refused too, so that the pass must go to a fallback file: the planted one is
// never written through, the station is told why, and the pass lands in the user's own folder.
TEST_P(WriterOnPlantedFallback, IsNeverWrittenThroughAndThePassGoesToTheNextFile) {
    ASSERT_EQ(::symlink("/dev/null", m_db.c_str()), 0);
    const std::string primary = results::FallbackPathFor(m_db);
    const std::string planted = GetParam().atLock ? results::FallbackLockPathFor(primary) : primary;
    ASSERT_TRUE(hostile::PlantAt(GetParam().plant, planted, m_outside));
    const std::string before = hostile::Snapshot(planted);
    const PassRecord pass = MakePass(0);
    std::string secondary;
    {
        results::ResultWriter writer(m_db, m_heard);
        secondary = writer.SecondaryFallbackPath();
        writer.Start();
        writer.Submit(pass);
        writer.Close();
    }
    std::vector<std::string> lines = m_heard.Lines();
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_EQ(lines[0], "failing");
    EXPECT_EQ(lines[1].rfind("fallback trouble: " + planted + ": ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "kept");
    EXPECT_EQ(m_heard.LastFallback(), secondary);
    EXPECT_TRUE(InFallbackFile(secondary, pass.id));
    EXPECT_EQ(hostile::Snapshot(planted), before);
    EXPECT_EQ(harness::ReadFile(m_outside), hostile::kOutsideText);
}

const WriterPlantedFallbackRow kPlantedFallbacks[] = {
    {"LinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, false},
    {"LinkToAFreeName", hostile::Plant::kDanglingLink, false},
    {"NamedPipe", hostile::Plant::kNamedPipe, false},
    {"Folder", hostile::Plant::kFolder, false},
    {"LockLinkToAnotherUsersFile", hostile::Plant::kLinkToOutside, true},
    {"LockNamedPipe", hostile::Plant::kNamedPipe, true},
};

INSTANTIATE_TEST_SUITE_P(Planted, WriterOnPlantedFallback, ::testing::ValuesIn(kPlantedFallbacks),
                         harness::RowName<WriterPlantedFallbackRow>);

// A process that holds a lock until it is let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            platform::FileLock lock(path);
            char byte = lock.Error() ? 'x' : 'y';
            (void)!::write(fromChild[1], &byte, 1);
            while (::read(toChild[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_letGo = toChild[1];
        char held = 0;
        m_held = ::read(fromChild[0], &held, 1) == 1 && held == 'y';
        ::close(fromChild[0]);
    }
    ~LockHolder() { LetGo(); }

    bool Held() const { return m_held; }
    void LetGo() {
        if (m_letGo >= 0) {
            ::close(m_letGo);
            m_letGo = -1;
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
    int m_letGo = -1;
    bool m_held = false;
};

// Another process (a member of the group, or a stuck station) holds the fallback file's lock
// when the station starts: the import gives up after the lock's wait and says so, the station
// records on, and the kept passes come in once the lock is free.
TEST_F(ResultWriterTest, AFallbackLockHeldElsewhereIsToldWithinItsWait) {
    const std::string fallback = results::FallbackPathFor(m_db);
    const PassRecord kept = MakePass(0);
    ASSERT_FALSE(results::AppendToFallback(fallback, {kept}).has_value());
    LockHolder holder(results::FallbackLockPathFor(fallback));
    ASSERT_TRUE(holder.Held());

    auto clock = std::make_shared<VirtualClock>();
    results::ResultWriter writer(m_db, m_heard);
    writer.SetClock(clock);
    writer.Start();
    ASSERT_TRUE(harness::WaitFor([&] { return !m_heard.Lines().empty(); }));
    EXPECT_LE(clock->Elapsed(), results::ResultWriter::kLockWait);
    std::vector<std::string> lines = m_heard.Lines();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_EQ(lines[0].rfind("fallback trouble: " + fallback + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(results::FallbackLockPathFor(fallback) + " stayed held"),
              std::string::npos)
        << lines[0];

    const PassRecord tested = MakePass(1);
    writer.Submit(tested);
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 1; }));
    holder.LetGo();
    writer.Retry();
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Lines().size() == 3; }));
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre(lines[0], "stored", "imported 1"))
        << "told once while the lock was held";
    EXPECT_THAT(Stored(m_db), SizeIs(2));
    EXPECT_FALSE(std::filesystem::exists(fallback));
}

// The same while a pass must go to the fallback file: it goes to the next one after the wait,
// and the station is told why.
TEST_F(ResultWriterTest, AFallbackLockHeldElsewhereSendsThePassOnAndIsTold) {
    ASSERT_EQ(::symlink("/dev/null", m_db.c_str()), 0);
    const std::string fallback = results::FallbackPathFor(m_db);
    LockHolder holder(results::FallbackLockPathFor(fallback));
    ASSERT_TRUE(holder.Held());
    auto clock = std::make_shared<VirtualClock>();
    const PassRecord pass = MakePass(0);
    std::string secondary;
    {
        results::ResultWriter writer(m_db, m_heard);
        secondary = writer.SecondaryFallbackPath();
        writer.SetClock(clock);
        writer.Start();
        writer.Submit(pass);
        ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 1; }));
        writer.Close();
    }
    std::vector<std::string> lines = m_heard.Lines();
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_EQ(lines[0], "failing");
    EXPECT_EQ(lines[1].rfind("fallback trouble: " + fallback + ": ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("stayed held by another program"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "kept");
    EXPECT_TRUE(InFallbackFile(secondary, pass.id));
}

// Lines that cannot be read are kept for a person, never over lines kept before, and never
// keep the passes on the lines after them out.
TEST_F(ResultWriterTest, UnreadableLinesNeverOverwriteEarlierOnesNorHoldBackTheRest) {
    const std::string fallback = results::FallbackPathFor(m_db);
    std::vector<std::string> files;
    std::size_t expected = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const PassRecord before = MakePass(round * 10);
        const PassRecord after = MakePass(round * 10 + 1);
        const std::string text = results::PassToFallbackLine(before) +
                                 "\n{\"id\": " + std::to_string(round) + "}\n" +
                                 results::PassToFallbackLine(after).substr(0, 30) + "\n" +
                                 results::PassToFallbackLine(after) + "\n";
        WriteFile("results.db.pending.jsonl", text);
        files.push_back(text);
        HeardFromWriter heard;
        results::ResultWriter writer(m_db, heard);
        writer.Start();
        writer.Close();
        expected += 2;

        const std::string keptAs =
            fallback + (round == 1 ? ".unreadable" : ".unreadable-" + std::to_string(round));
        EXPECT_THAT(heard.Lines(),
                    ElementsAre("imported 2",
                                "kept 2 in " + std::filesystem::path(keptAs).filename().string()));
        EXPECT_THAT(Stored(m_db), SizeIs(expected));
        EXPECT_FALSE(std::filesystem::exists(fallback));
    }
    EXPECT_EQ(harness::ReadFile(fallback + ".unreadable"), files[0]) << "overwritten";
    EXPECT_EQ(harness::ReadFile(fallback + ".unreadable-2"), files[1]);
}

// ---- when the database cannot be written ----

// A way the station's database stops taking writes, and its cure.
class WriteFault {
public:
    virtual ~WriteFault() = default;
    // Where the database lives, in folder unless the fault needs a place of its own.
    virtual std::string DatabaseIn(const std::string& folder) { return folder + "/results.db"; }
    // Makes the fault on the existing database; empty when it is in place, else why this
    // machine cannot make it.
    virtual std::string Make(const std::string& database) = 0;
    virtual void Cure() = 0;
};

// Another program holds a write transaction open, as an sqlite3 shell left in BEGIN does.
class HeldByAnotherProgram : public WriteFault {
public:
    ~HeldByAnotherProgram() override { Cure(); }
    std::string Make(const std::string& database) override {
        if (sqlite3_open_v2(database.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return std::string("cannot take the write lock: ") + sqlite3_errmsg(m_db);
        }
        return {};
    }
    void Cure() override {
        sqlite3_close_v2(m_db);  // rolls the open transaction back
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

class ReadOnlyDatabaseFile : public WriteFault {
public:
    std::string Make(const std::string& database) override {
        m_file.emplace(database);
        return m_file->WhyNot();
    }
    void Cure() override { m_file->MakeWritable(); }

private:
    std::optional<harness::ReadOnlyFile> m_file;
};

// The database's disk is full, so the fallback file beside it cannot be written either.
class FullDisk : public WriteFault {
public:
    std::string DatabaseIn(const std::string& folder) override {
        return m_disk.Mounted() ? m_disk.PathOf("results.db") : folder + "/results.db";
    }
    std::string Make(const std::string&) override {
        if (!m_disk.Mounted()) {
            return m_disk.WhyNot();
        }
        m_disk.Fill();
        return {};
    }
    void Cure() override { m_disk.Unfill(); }

private:
    harness::SmallFilesystem m_disk{512};
};

struct FaultRow {
    std::string name;
    std::function<std::unique_ptr<WriteFault>()> make;
};

const FaultRow kFaults[] = {
    {"HeldByAnotherProgram", [] { return std::make_unique<HeldByAnotherProgram>(); }},
    {"ReadOnlyFile", [] { return std::make_unique<ReadOnlyDatabaseFile>(); }},
    {"FullDisk", [] { return std::make_unique<FullDisk>(); }},
};

class WriterFaults : public ResultWriterTest, public ::testing::WithParamInterface<FaultRow> {
protected:
    // The database made and set up, then the fault made on it; false (the test skipped)
    // when this machine cannot make it.
    bool MakeFault() {
        m_fault = GetParam().make();
        m_faultyDb = m_fault->DatabaseIn(PathOf(""));
        {
            results::Result<results::ResultStore> store =
                results::ResultStore::OpenForWriting(m_faultyDb);
            EXPECT_TRUE(store.ok()) << store.error().message;
        }
        m_why = m_fault->Make(m_faultyDb);
        return m_why.empty();
    }

    std::unique_ptr<WriteFault> m_fault;
    std::string m_faultyDb;
    std::string m_why;
    std::shared_ptr<VirtualClock> m_clock = std::make_shared<VirtualClock>();
};

// The pass is in a fallback file, synced, before the writer tells it (and the station prints
// its verdict); once the database takes writes again, the next pass brings the file in first
// and empties it, with no restart.
TEST_P(WriterFaults, PassIsInTheFallbackFileBeforeItIsToldAndComesInOnceWritingWorks) {
    if (!MakeFault()) {
        GTEST_SKIP() << m_why;
    }
    results::ResultWriter writer(m_faultyDb, m_heard);
    writer.SetClock(m_clock);
    writer.Start();
    const PassRecord first = MakePass(0);
    writer.Submit(first);
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 1; }));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept"));
    EXPECT_THAT(Stored(m_faultyDb), SizeIs(0));
    const std::string fallback = m_heard.LastFallback();

    m_fault->Cure();
    const PassRecord second = MakePass(1);
    writer.Submit(second);
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 2; }));
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept", "resumed", "imported 1", "stored"));
    std::vector<PassRecord> stored = Stored(m_faultyDb);
    ASSERT_THAT(stored, SizeIs(2));
    EXPECT_EQ(stored[0].id, first.id);
    EXPECT_EQ(stored[1].id, second.id);
    EXPECT_FALSE(std::filesystem::exists(fallback)) << "not emptied once its pass was in";
}

INSTANTIATE_TEST_SUITE_P(Causes, WriterFaults, ::testing::ValuesIn(kFaults),
                         harness::RowName<FaultRow>);

// Nothing can take the pass: it is not told as recorded (no verdict line) while it is only in
// memory; the station is told once, and the pass is recorded, in its place, once it can be.
TEST_F(ResultWriterTest, PassNothingCanTakeIsNotToldUntilItIsRecorded) {
    WriteFile("xdg", "not a folder");
    // The database's folder is a link to a file until one step turns it into a link to a
    // folder, so that the writer never sees a state between the two.
    std::string blocked = PathOf("blocked");
    std::filesystem::create_symlink(WriteFile("a file", "not a folder"), blocked);
    std::string db = blocked + "/results.db";
    results::ResultWriter writer(db, m_heard);
    writer.Start();
    const PassRecord first = MakePass(0);
    writer.Submit(first);
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Lines().size() == 2; }));
    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "unrecorded 1"));

    // Only the database is mended: its fallback file stays out of reach, so that the writer
    // has one way to record the passes. The next pass comes once it is mended: handed over
    // before, it could meet the old database and then the folder in the fallback's place.
    std::filesystem::create_directories(PathOf("a folder/results.db.pending.jsonl"));
    std::filesystem::create_symlink(PathOf("a folder"), PathOf("unblocked"));
    std::filesystem::rename(PathOf("unblocked"), blocked);
    const PassRecord second = MakePass(1);
    writer.Submit(second);
    writer.Retry();
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Handled() == 2; }));
    writer.Close();

    EXPECT_THAT(m_heard.Lines(),
                ElementsAre("failing", "unrecorded 1", "resumed", "stored", "stored"));
    std::vector<PassRecord> stored = Stored(db);
    ASSERT_THAT(stored, SizeIs(2));
    EXPECT_EQ(stored[0].id, first.id);
}

TEST_F(ResultWriterTest, PassNothingCanTakeIsToldLostAtClose) {
    WriteFile("xdg", "not a folder");
    std::string db = WriteFile("blocked", "not a folder") + "/results.db";
    results::ResultWriter writer(db, m_heard);
    writer.Start();
    writer.Submit(MakePass(0));
    ASSERT_TRUE(harness::WaitFor([&] { return m_heard.Lines().size() == 2; }));
    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "unrecorded 1", "lost 1"));
    EXPECT_EQ(m_heard.Handled(), 0u);
}

// A commit waiting for a database another program holds when the station closes: Close cuts
// the wait to the writer's bound for closing, and the pass goes to the fallback file.
TEST_F(ResultWriterTest, CloseCutsTheWaitForABusyDatabaseToItsBound) {
    {
        results::Result<results::ResultStore> store = results::ResultStore::OpenForWriting(m_db);
        ASSERT_TRUE(store.ok()) << store.error().message;
    }
    HeldByAnotherProgram held;
    std::string why = held.Make(m_db);
    ASSERT_EQ(why, "");
    auto clock = std::make_shared<VirtualClock>(milliseconds(1000));
    results::ResultWriter writer(m_db, m_heard);
    writer.SetClock(clock);
    writer.Start();
    writer.Submit(MakePass(0));
    ASSERT_TRUE(harness::WaitFor([&] { return clock->Holding(); }))
        << "the commit did not wait for the database";

    writer.Close();

    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept"));
    ASSERT_TRUE(clock->ReleasedAt().has_value());
    EXPECT_LE(clock->Elapsed() - *clock->ReleasedAt(), results::ResultWriter::kCloseWait)
        << "waited on after Close";
    EXPECT_LT(clock->Elapsed(), results::ResultWriter::kBusyWait)
        << "the busy time-out ran its course";
}

}  // namespace
