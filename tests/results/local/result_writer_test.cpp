// The writer thread: every pass committed or kept, told once, retried, carried over a restart
// in the fallback file, and several writer processes on one file losing nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "results/common/pass_identity.h"
#include "results/local/fallback_file.h"
#include "results/local/result_writer.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_for.h"

namespace {

using results::PassRecord;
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

// What the writer said, in order.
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

private:
    void Say(std::string line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
    }
    void OnPassHandled(const PassRecord&, bool stored) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_handled;
        }
        Say(stored ? "stored" : "kept");
    }
    void OnWritingFailed(const std::string&, const std::string&) override { Say("failing"); }
    void OnWritingResumed(const std::string&) override { Say("resumed"); }
    void OnDatabaseSetAside(const std::string&, const std::string&, const std::string&) override {
        Say("set aside");
    }
    void OnPassesKept(const std::string& path, std::size_t count, const std::string&) override {
        Say((path.empty() ? "lost " : "fallback ") + std::to_string(count));
    }
    void OnPassesImported(const std::string&, std::size_t count) override {
        Say("imported " + std::to_string(count));
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::size_t m_handled = 0;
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

TEST_F(ResultWriterTest, KeepsPassesWhileTheFolderCannotBeMadeAndWritesThemOnRetry) {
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

    EXPECT_THAT(m_heard.Lines(), ElementsAre("failing", "kept", "kept", "resumed"))
        << "told once per episode, each pass once";
}

TEST_F(ResultWriterTest, PassesLeftAtCloseComeBackAtTheNextStart) {
    std::string blocked = WriteFile("blocked", "not a folder");
    std::string db = blocked + "/results.db";
    {
        results::ResultWriter writer(db, m_heard);
        writer.Start();
        writer.Submit(MakePass(0));
        writer.Submit(MakePass(1));
    }
    std::string fallback = results::FallbackPathFor(PathOf("xdg/brenkor_test/results.db"));
    ASSERT_TRUE(std::filesystem::exists(fallback)) << "the folder of the database is no folder";
    EXPECT_EQ(m_heard.Lines().back(), "fallback 2");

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
    WriteFile("results.db", std::string(64 * 1024, 'x'));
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

}  // namespace
