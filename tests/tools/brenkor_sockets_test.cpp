// brenkor_sockets run as a process: learn against a fake udevadm that replays recorded
// outputs of a card and relay adapters being plugged in, show against a device folder of
// links, rules, and the messages and exit statuses of bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sockets/socket_map.h"
#include "sockets/socket_rules.h"
#include "tests/common/run_program.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each of these lists names the fixture files that make up one answer of the fake udevadm. Each
// list repeats the one before and adds one file, as devices stay plugged in. What learn has to
// find is therefore the difference between two successive answers: kCard1 over kBase is one modem
// at port 1.2.
const char kBase[] = "base.udev";
const char kCard1[] = "base.udev e1550_modem_port_1.2.udev";
const char kRelay1[] = "base.udev e1550_modem_port_1.2.udev ftdi_relay_port_2.udev";
const char kCard2[] =
    "base.udev e1550_modem_port_1.2.udev ftdi_relay_port_2.udev e1550_storage_port_1.3.udev";
const char kRelay2[] =
    "base.udev e1550_modem_port_1.2.udev ftdi_relay_port_2.udev e1550_storage_port_1.3.udev "
    "ch340_relay_port_3.udev";
// The argument lines as the fake records them in its calls file, compared word for word. A change
// in the options the program passes to udevadm has to be made here too.
const char kReload[] = "control --reload";
const char kTrigger[] =
    "trigger --action=change --subsystem-match=tty --subsystem-match=block "
    "--property-match=ID_BUS=usb";
const char kExport[] = "info --export-db";

// The map that learning two sockets from the recorded outputs must give. It holds both ways of
// naming a relay adapter: by serial for socket 1 and by the path of its port for socket 2. The
// show and rules tests start from the same map.
sockets::SocketMap TwoSockets() {
    sockets::SocketMap map;
    map.entries = {{1, "pci-0000:00:14.0-usb-0:1.2", "serial=A10KZ3XY"},
                   {2, "pci-0000:00:14.0-usb-0:1.3", "path=pci-0000:00:14.0-usb-0:3:1.0"}};
    return map;
}

// Root runs only the system's udevadm: the fake is reached as another user.
constexpr uid_t kNobody = 65534;

// Only text closed by a newline counts as a line: "a\nb\n" gives a and b, "a\nb" gives a alone,
// and empty text gives an empty list. An unfinished last line is dropped without a word.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// Each test gets a temporary folder that holds the map, the rules, the device links, the typed
// input and the fake's files. Every path handed to the program lies in it, so the system's own
// configuration is not touched.
class BrenkorSockets : public harness::TempDirTest {
protected:
    std::string MapPath() const { return PathOf("etc/sockets.conf"); }
    std::string RulesPath() const { return PathOf("rules.d/61-brenkor-test-sockets.rules"); }

    // The databases the fake udevadm answers with, one line of fixture files per call.
    void Replay(const std::vector<std::string>& databases) {
        // The answers go to the file sequence, a line for each call, which the fake finds through
        // UDEVADM_STATE. The rules folder is made here, but etc is not: tests that need a map
        // there beforehand make it themselves.
        std::string sequence;
        for (const std::string& database : databases) {
            sequence += database + "\n";
        }
        WriteFile("sequence", sequence);
        fs::create_directories(PathOf("rules.d"));
    }

    std::vector<std::string> UdevadmCalls() const {
        return Lines(harness::ReadFile(PathOf("calls")));
    }

    // brenkor_sockets with the map and rules of the folder, typed input on its stdin, as a
    // user other than root, so that it takes the fake udevadm.
    harness::ProgramRun Run(std::vector<std::string> args, const std::string& input = "") {
        // With sh -c the argument after the command text becomes $0 and the rest $@, so the shell
        // executes the program with --map, --rules and the test's own arguments. The shell is
        // there for the redirection: the input file becomes stdin, which ends once the given text
        // is read.
        std::vector<std::string> shellArgs = {
            "-c",
            "exec \"$0\" \"$@\" <\"" + WriteFile("input", input) + "\"",
            BRENKOR_SOCKETS_BIN,
            "--map",
            MapPath(),
            "--rules",
            RulesPath()};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        // The input file has been written by now, which matters because Unprivileged hands the
        // folder's contents to the other user. A file written after that would still belong to
        // root.
        return Unprivileged(
            "/bin/sh", shellArgs,
            {"BRENKOR_UDEVADM=" + std::string(UDEVADM_FIXTURES) + "/fake_udevadm",
             "UDEVADM_STATE=" + m_dir.Path().string(), "BRENKOR_DEVICE_DIR=" + PathOf("dev")});
    }

    // The program run by nobody when the test runs as root, with the folder handed over.
    harness::ProgramRun Unprivileged(const std::string& program, std::vector<std::string> args,
                                     const std::vector<std::string>& env) {
        // Any user but root already gets the fake, and could not change owners anyway, so the
        // program is started directly.
        if (::geteuid() != 0) {
            return harness::RunProgram(program, args, env);
        }
        // The error code overloads keep the walk from throwing: on an error the iterator becomes
        // the end and the loop stops. lchown changes a link itself and not its target, so links
        // that point out of the folder or to nothing are handled as well.
        std::error_code error;
        for (fs::recursive_directory_iterator entry(m_dir.Path(), error), end; entry != end;
             entry.increment(error)) {
            EXPECT_EQ(::lchown(entry->path().c_str(), kNobody, kNobody), 0) << entry->path();
        }
        // The walk visits what is in the folder but not the folder itself. Without this the other
        // user could not create etc or the map in it.
        EXPECT_EQ(::chown(m_dir.Path().c_str(), kNobody, kNobody), 0);
        std::string user = std::to_string(kNobody);
        // The options go in front, so the command reads setpriv --reuid=65534 --regid=65534
        // --clear-groups -- /bin/sh -c and so on. The -- keeps setpriv from reading the program's
        // arguments as its own.
        args.insert(args.begin(),
                    {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", program});
        return harness::RunProgram("/usr/bin/setpriv", args, env);
    }
};

// --- learn ---

TEST_F(BrenkorSockets, LearnWritesMapAndRulesKeepsTheOldMapAndReloadsUdev) {
    // The second look finds nothing new yet: learn polls again.
    Replay({kBase, kBase, kCard1, kRelay1, kCard2, kRelay2});
    // A map from an earlier learn, naming a port that appears in neither new entry, so that the
    // backup and the new map cannot be mistaken for each other.
    fs::create_directories(PathOf("etc"));
    std::string oldMap = "1 pci-0000:00:1d.0-usb-0:1 serial=OLD\n";
    WriteFile("etc/sockets.conf", oldMap);

    harness::ProgramRun run = Run({"learn", "--sockets", "2"});

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Plug a card into socket 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("card 12d1:1001 HUAWEI_Mobile found at pci-0000:00:14.0-usb-0:1.2"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("card 12d1:1446 HUAWEI_Mobile found at pci-0000:00:14.0-usb-0:1.3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("relay adapter 0403:6001 FT232R_USB_UART found: serial=A10KZ3XY"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("found: path=pci-0000:00:14.0-usb-0:3:1.0"), std::string::npos);
    // The expected texts come from the same library functions the sockets code offers, so a change
    // of format there does not break this test. It checks which sockets were learned, not how the
    // files are laid out.
    EXPECT_EQ(harness::ReadFile(MapPath()), sockets::SocketMapText(TwoSockets()));
    EXPECT_EQ(harness::ReadFile(RulesPath()), sockets::SocketRulesText(TwoSockets(), MapPath()));
    EXPECT_EQ(harness::ReadFile(MapPath() + ".old"), oldMap);
    // Both files must end up with mode 0644: readable by everyone and writable by the owner only.
    // The .new names must be gone, as nothing half-written may stay beside them.
    for (const std::string& path : {MapPath(), RulesPath()}) {
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read)
            << path;
        EXPECT_FALSE(fs::exists(path + ".new")) << path;
    }
    std::vector<std::string> calls = UdevadmCalls();
    // Six exports, one for each database replayed, and only then the reload and the trigger. The
    // order counts: a trigger before the reload would apply the rules udev had loaded before.
    std::vector<std::string> expected(6, kExport);
    expected.insert(expected.end(), {kReload, kTrigger});
    EXPECT_EQ(calls, expected);
}

TEST_F(BrenkorSockets, LearnSkipsASocketOnEnterOrS) {
    for (const char* key : {"\n", "s\n"}) {
        // Both passes share one folder. Without removing these files, the fake's record of the
        // first pass would run on into the second.
        fs::remove(PathOf("count"));
        fs::remove(PathOf("calls"));
        // Socket 1 finds nothing, so the key skips it; socket 2 then gets the card and relay.
        Replay({kBase, kBase, kCard1, kRelay1});
        // The input holds a single key. For socket 2 stdin is already at its end, and learn must
        // still go on looking until the card and the relay appear.
        harness::ProgramRun run = Run({"learn", "--sockets", "2"}, key);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("socket 1 skipped"), std::string::npos) << run.out;
        sockets::SocketMap map;
        // A skipped socket keeps its number free: the card at port 1.2 becomes entry 2, not entry
        // 1.
        map.entries = {{2, "pci-0000:00:14.0-usb-0:1.2", "serial=A10KZ3XY"}};
        EXPECT_EQ(harness::ReadFile(MapPath()), sockets::SocketMapText(map)) << key;
    }
}

TEST_F(BrenkorSockets, LearnQuitOrNothingLearnedWritesNothing) {
    struct Row {
        const char* input;
        const char* said;
    };
    // Quitting ends the run at the first question, while two skips, one for each socket, lead to
    // the end with an empty result. Both must exit with 1 and leave the earlier map as it was.
    for (Row row : {Row{"q\n", "Quit: nothing written"},
                    Row{"s\ns\n", "No socket learned: nothing written"}}) {
        Replay({kBase});
        fs::create_directories(PathOf("etc"));
        WriteFile("etc/sockets.conf", "1 p1 serial=KEPT\n");
        harness::ProgramRun run = Run({"learn", "--sockets", "2"}, row.input);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(row.said), std::string::npos) << run.out;
        EXPECT_EQ(harness::ReadFile(MapPath()), "1 p1 serial=KEPT\n");
        EXPECT_FALSE(fs::exists(MapPath() + ".old"));
        EXPECT_FALSE(fs::exists(RulesPath()));
        // Only exports may have been made: with nothing written there is no reason to reload udev
        // or trigger events.
        for (const std::string& call : UdevadmCalls()) {
            EXPECT_EQ(call, kExport);
        }
    }
}

TEST_F(BrenkorSockets, LearnThatCannotWriteSaysSoBeforeAskingAnything) {
    Replay({kBase, kCard1, kRelay1});
    // A plain file in the place of the folder makes writing the map impossible for any user, so
    // the test does not depend on permissions.
    WriteFile("etc", "a file where the map's folder should be");
    harness::ProgramRun run = Run({"learn", "--sockets", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("brenkor_sockets: " + MapPath() + ": cannot write into"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("run learn as root"), std::string::npos) << run.err;
    // No output and no recorded call show that the check comes before the first prompt and before
    // the first look at the devices. Nobody plugs in cards for a result that could not be saved.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(UdevadmCalls().empty());
    EXPECT_FALSE(fs::exists(RulesPath()));
}

TEST_F(BrenkorSockets, LearnWithoutUdevadmFailsClearly) {
    Replay({kBase});
    // Run would point BRENKOR_UDEVADM at the fake, so the command is put together here with a path
    // where no program exists.
    std::vector<std::string> args = {"-c",
                                     std::string("exec \"$0\" \"$@\" </dev/null"),
                                     BRENKOR_SOCKETS_BIN,
                                     "--map",
                                     MapPath(),
                                     "--rules",
                                     RulesPath(),
                                     "learn"};
    harness::ProgramRun run =
        Unprivileged("/bin/sh", args, {"BRENKOR_UDEVADM=" + PathOf("no-udevadm")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot run " + PathOf("no-udevadm")), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(MapPath()));
}

// Whatever root's environment names, root runs the system's udevadm, never the fake.
TEST_F(BrenkorSockets, RootRunsOnlyTheSystemsUdevadm) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // A link named udevadm in a folder of its own lets the second row offer the fake through PATH,
    // where a lookup by name would find it first.
    fs::create_directories(PathOf("bin"));
    fs::create_symlink(std::string(UDEVADM_FIXTURES) + "/fake_udevadm", PathOf("bin/udevadm"));
    struct Row {
        const char* name;
        std::vector<std::string> env;
    };
    const std::string fake = std::string(UDEVADM_FIXTURES) + "/fake_udevadm";
    for (const Row& row : {Row{"BRENKOR_UDEVADM", {"BRENKOR_UDEVADM=" + fake}},
                           Row{"PATH", {"PATH=" + PathOf("bin") + ":/usr/bin:/bin"}}}) {
        SCOPED_TRACE(row.name);
        Replay({kBase});
        std::vector<std::string> env = row.env;
        // The fake, if it were started, would record its call in this folder. That record is what
        // the check below looks for.
        env.push_back("UDEVADM_STATE=" + m_dir.Path().string());
        // q ends it where a system's udevadm lets it ask for the card.
        harness::ProgramRun run = harness::RunProgram(
            "/bin/sh",
            {"-c", "exec \"$0\" \"$@\" <\"" + WriteFile("input", "q\n") + "\"", BRENKOR_SOCKETS_BIN,
             "--map", MapPath(), "--rules", RulesPath(), "learn", "--sockets", "1"},
            env);
        EXPECT_TRUE(UdevadmCalls().empty()) << "root ran the program its environment named";
        // What follows depends on the machine: the system's udevadm may be absent or fail, which
        // gives status 2. The message must then speak of udevadm without naming either path from
        // the environment.
        if (run.status == 2) {
            EXPECT_NE(run.err.find("udevadm"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(fake), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(PathOf("bin")), std::string::npos) << run.err;
        }
    }
}

// --- show ---

TEST_F(BrenkorSockets, ShowListsEachSocketsLinksAndWhatIsMissing) {
    fs::create_directories(PathOf("etc"));
    WriteFile("etc/sockets.conf", sockets::SocketMapText(TwoSockets()));
    fs::create_directories(PathOf("dev/socket1"));
    fs::create_directories(PathOf("dev/socket2"));
    // A plain file serves as the target of the links, since show is only expected to tell whether
    // the target exists.
    std::string tty = WriteFile("ttyUSB0", "");
    fs::create_symlink(tty, PathOf("dev/socket1/COM1"));
    fs::create_symlink(tty, PathOf("dev/socket1/COM5"));
    fs::create_symlink(tty, PathOf("dev/socket1/modem"));
    fs::create_symlink(PathOf("gone"), PathOf("dev/socket2/COM1"));

    harness::ProgramRun run = Run({"show"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The output is cut at the heading of socket 2, so that a complaint about one socket cannot
    // satisfy or spoil a check meant for the other.
    std::size_t socket2 = run.out.find("socket2: card port pci-0000:00:14.0-usb-0:1.3");
    ASSERT_NE(socket2, std::string::npos) << run.out;
    std::string first = run.out.substr(0, socket2);
    std::string second = run.out.substr(socket2);
    EXPECT_NE(first.find("socket1: card port pci-0000:00:14.0-usb-0:1.2, relay serial=A10KZ3XY"),
              std::string::npos)
        << run.out;
    EXPECT_NE(first.find("    modem -> " + tty + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(first.find("no "), std::string::npos) << run.out;
    EXPECT_NE(second.find("    COM1 -> " + PathOf("gone") + " (missing)"), std::string::npos);
    EXPECT_NE(second.find("no card"), std::string::npos) << run.out;
    EXPECT_NE(second.find("no relay adapter"), std::string::npos) << run.out;

    // The F: link now counts as the card, although there is no modem link. COM1 is removed first
    // because create_symlink fails on an existing name, even one whose target is gone. With both
    // sockets complete the status turns from 1 to 0.
    fs::create_symlink(tty, PathOf("dev/socket2/F:"));
    fs::remove(PathOf("dev/socket2/COM1"));
    fs::create_symlink(tty, PathOf("dev/socket2/COM1"));
    run = Run({"show"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(BrenkorSockets, ShowSaysWhenASocketHasNoFolder) {
    fs::create_directories(PathOf("etc"));
    WriteFile("etc/sockets.conf", sockets::SocketMapText(TwoSockets()));
    // The dev folder was not made at all, so even the first socket has no folder to list.
    harness::ProgramRun run = Run({"show"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("no links: " + PathOf("dev") + "/socket1 does not exist"),
              std::string::npos)
        << run.out;
}

// --- rules, and bad input ---

TEST_F(BrenkorSockets, RulesPrintsWhatLearnWrites) {
    fs::create_directories(PathOf("etc"));
    WriteFile("etc/sockets.conf", sockets::SocketMapText(TwoSockets()));
    harness::ProgramRun run = Run({"rules"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, sockets::SocketRulesText(TwoSockets(), MapPath()));
}

TEST_F(BrenkorSockets, BadMapOrArgumentsExitTwoWithAMessage) {
    fs::create_directories(PathOf("etc"));
    // The map is bad for every row. The rows with a faulty command line still expect only their
    // own message, which shows that arguments are checked before the map is read.
    WriteFile("etc/sockets.conf", "1 p1 serial=A\n1 p2 serial=B\n");
    struct Row {
        std::vector<std::string> args;
        std::string message;
        bool commandLine;  // a fault of the command line: help is pointed to
    };
    std::vector<Row> rows = {
        {{"rules"}, MapPath() + ": line 2: socket 1 is given twice", false},
        {{"show"}, MapPath() + ": line 2:", false},
        {{}, "no command given (learn, show or rules)", true},
        {{"list"}, "list: unknown command (learn, show or rules)", true},
        {{"learn", "--sockets", "9"}, "--sockets: not a number from 1 to 8: 9", true},
        {{"learn", "--sockets"}, "--sockets: needs a value", true},
        {{"show", "--sockets", "2"}, "--sockets: only learn takes it", true},
        {{"show", "--verbose"}, "--verbose: unknown option", true},
        {{"show", "--map="}, "--map: needs a value", true},
        {{"show", "rules"}, "rules: one command only", true},
    };
    for (const Row& row : rows) {
        harness::ProgramRun run = Run(row.args);
        EXPECT_EQ(run.status, 2) << row.message;
        EXPECT_NE(run.err.find("brenkor_sockets: " + row.message), std::string::npos) << run.err;
        // For a faulty command line the whole of stderr is compared, hint included. A fault in the
        // map must not point to the help, which would be of no use there.
        if (row.commandLine) {
            EXPECT_EQ(run.err, "brenkor_sockets: " + row.message +
                                   "\nTry 'brenkor_sockets --help' for more.\n");
        } else {
            EXPECT_EQ(run.err.find("--help"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out, "") << row.message;
    }
}

}  // namespace
