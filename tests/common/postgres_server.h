#pragma once

// A PostgreSQL server of a test's own, from Debian's packages: made with initdb in a
// temporary folder, run by an unprivileged user (PostgreSQL refuses root, and CI runs as
// root), listening on a Unix socket in that folder (and, when asked, on a free TCP port of
// 127.0.0.1, without TLS), and always stopped and removed. A benchmark's server may instead
// live in a folder that is kept, to be started again on the same data by a later run.
// Free of any test framework, so the benchmarks use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/child_process.h"

namespace proc {

inline constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

class PostgresServer {
public:
    // With passwords, local logins need a password (scram-sha-256) and the superuser's is kept
    // in a password file that SuperEnv() names; without, every local login is trusted.
    explicit PostgresServer(bool passwords = false, bool tcp = false)
        : m_passwords(passwords),
          m_tcp(tcp),
          m_temp(std::make_unique<TempDir>("brenkor_pg")),
          m_folder(m_temp->Path()) {}
    // In `folder`, made when missing and kept after Stop; Start makes the cluster only when
    // the folder has none yet.
    explicit PostgresServer(const std::filesystem::path& folder)
        : m_passwords(false), m_tcp(false), m_folder(folder) {}
    ~PostgresServer() { Stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    static bool Installed() {
        return std::filesystem::exists(std::string(kPostgresBin) + "/initdb");
    }

    // Makes the cluster and starts it; false with the reason in Error().
    bool Start() {
        if (!Installed()) {
            return Fail("PostgreSQL 15 is not installed (scripts/install-deps installs it)");
        }
        std::error_code folderError;
        if (!m_folder.empty()) {
            std::filesystem::create_directories(m_folder, folderError);
        }
        if (m_folder.empty() || folderError) {
            return Fail("cannot make a folder for the server");
        }
        if (::geteuid() == 0 && ::chown(m_folder.c_str(), kNobody, kNoGroup) != 0) {
            return Fail("cannot hand the folder to an unprivileged user");
        }
        if (!m_temp && std::filesystem::exists(DataDir() + "/PG_VERSION")) {
            return Resume();
        }
        if (m_tcp && (m_port = FreeLoopbackPort()) == 0) {
            return Fail("no free TCP port on 127.0.0.1");
        }
        std::vector<std::string> initdb = {std::string(kPostgresBin) + "/initdb",
                                           "-D",
                                           DataDir(),
                                           "-U",
                                           "postgres",
                                           "--no-sync",
                                           "-E",
                                           "UTF8",
                                           "--locale=C.UTF-8"};
        if (m_passwords) {
            std::string pwfile = PathOf("superuser.pw");
            std::ofstream(pwfile) << kSuperPassword << "\n";
            ::chmod(pwfile.c_str(), 0644);
            std::ofstream(PassFile()) << "*:*:*:postgres:" << kSuperPassword << "\n";
            ::chmod(PassFile().c_str(), 0600);
            initdb.insert(initdb.end(), {"-A", "scram-sha-256", "--pwfile", pwfile});
        } else {
            initdb.insert(initdb.end(), {"-A", "trust"});
        }
        ToolRun made = AsServerUser(initdb, "initdb.log", std::chrono::seconds(60));
        if (!made.exitedZero) {
            return Fail("initdb failed: " + made.out);
        }
        return Resume();
    }

    // Starts the cluster again after Stop or Kill.
    bool Resume() {
        if (!m_temp) {
            // A kept cluster whose last run was killed before it could stop it.
            AsServerUser({std::string(kPostgresBin) + "/pg_ctl", "-D", DataDir(), "-m", "fast",
                          "-w", "-t", std::to_string(kKeptWait.count()), "stop"},
                         "pg_ctl.log", kKeptWait + std::chrono::seconds(10));
        }
        // A kept cluster stopped without a checkpoint replays its log first.
        std::chrono::seconds wait = m_temp ? std::chrono::seconds(30) : kKeptWait;
        ToolRun started = AsServerUser(
            {std::string(kPostgresBin) + "/pg_ctl", "-D", DataDir(), "-l", PathOf("server.log"),
             "-w", "-t", std::to_string(wait.count()), "-o",
             "-k " + m_folder.string() + " -c listen_addresses='" + (m_tcp ? "127.0.0.1" : "") +
                 "' -c fsync=off -p " + std::to_string(m_port),
             "start"},
            "pg_ctl.log", wait + std::chrono::seconds(10));
        if (!started.exitedZero) {
            return Fail("the server did not start: " + started.out +
                        ReadFile(PathOf("server.log")));
        }
        m_running = true;
        return true;
    }

    // Stops at once, as a power cut would for the clients; idempotent. A kept cluster is
    // stopped cleanly instead, so that its next start need not replay its log.
    void Stop() {
        if (!m_running) {
            return;
        }
        std::chrono::seconds wait = m_temp ? std::chrono::seconds(30) : kKeptWait;
        ToolRun stopped = AsServerUser(
            {std::string(kPostgresBin) + "/pg_ctl", "-D", DataDir(), "-m",
             m_temp ? "immediate" : "fast", "-w", "-t", std::to_string(wait.count()), "stop"},
            "pg_ctl.log", wait + std::chrono::seconds(10));
        if (!stopped.exitedZero) {
            Kill();
        }
        m_running = false;
    }

    // SIGKILL to the postmaster; its backends end once they see it gone.
    void Kill() {
        std::ifstream pidFile(DataDir() + "/postmaster.pid");
        long pid = 0;
        if (pidFile >> pid && pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            PollFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; },
                    std::chrono::seconds(10));
        }
        m_running = false;
    }

    const std::string& Error() const { return m_error; }
    std::string SocketDir() const { return m_folder.string(); }
    int Port() const { return m_port; }

    // A libpq connection string to this server.
    std::string ConnInfo(const std::string& user = "postgres",
                         const std::string& database = "postgres") const {
        return "host=" + SocketDir() + " port=" + std::to_string(m_port) + " dbname=" + database +
               " user=" + user;
    }
    // The same over TCP, for a server started with tcp.
    std::string TcpConnInfo(const std::string& user = "postgres",
                            const std::string& database = "postgres") const {
        return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + database +
               " user=" + user;
    }
    // The environment a client needs to log in as the superuser: the password file.
    std::vector<std::string> SuperEnv() const {
        if (!m_passwords) {
            return {};
        }
        return {"PGPASSFILE=" + PassFile()};
    }
    std::string PassFile() const { return PathOf("pgpass"); }

    // Runs SQL as the superuser with psql, stopping at the first error; psql's output.
    ToolRun Sql(const std::string& sql, const std::string& database = "postgres") const {
        static int runs = 0;
        std::vector<std::string> env = SuperEnv();
        return RunTool({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                        ConnInfo("postgres", database), "-c", sql},
                       env, PathOf("psql" + std::to_string(++runs) + ".out"),
                       std::chrono::seconds(30));
    }

private:
    static constexpr uid_t kNobody = 65534;
    static constexpr gid_t kNoGroup = 65534;
    static constexpr int kPort = 5432;
    static constexpr std::chrono::seconds kKeptWait{900};

    // A port nothing listens on now; 0 when none can be had.
    static int FreeLoopbackPort() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return port;
    }
    static constexpr const char* kSuperPassword = "test-superuser-secret";

    std::string DataDir() const { return PathOf("data"); }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    bool Fail(std::string why) {
        m_error = std::move(why);
        return false;
    }

    // As nobody when we are root; as ourselves otherwise.
    ToolRun AsServerUser(std::vector<std::string> argv, const std::string& log,
                         Clock::duration deadline) const {
        if (::geteuid() == 0) {
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        return RunTool(argv, {"HOME=" + SocketDir(), "LC_ALL=C.UTF-8"}, PathOf(log), deadline);
    }

    bool m_passwords;
    bool m_tcp;
    int m_port = kPort;
    std::unique_ptr<TempDir> m_temp;  // none for a kept folder
    std::filesystem::path m_folder;
    std::string m_error;
    bool m_running = false;
};

}  // namespace proc
