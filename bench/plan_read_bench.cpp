// How much the station's way of reading a plan (every key sees the file as it is now) costs over
// the file reads it cannot avoid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testrun/run_plan.h"

namespace {

// Writes a generated plan to a temporary folder and times two ways of going through it: a full
// read with the station's own plan functions, and a plain loop that opens and reads the file a
// fixed number of times. The path of the plan is shared through a global that main fills before
// any benchmark runs. main first reads the plan once and goes on only if every command came back.
// The reporter then keeps one time per benchmark, from which main prints the ratio.
constexpr int kCommands = 30;
constexpr int kKeysPerCommand = 6;
// 30 commands of 6 keys plus the index line make 181 reads of the file.
constexpr int kFileReads = kCommands * kKeysPerCommand + 1;  // and COMANDINDEX once
// Only printed beside the ratio; missing it does not change the exit status.
constexpr double kTargetRatio = 2.0;

std::string g_planPath;

struct CommandLine {
    const char* description;
    int type;
    int timeout;
    const char* atCommand;
    const char* setValue;
    const char* returnValue;
};

// A line plan as engineers write them: Chinese descriptions, CRLF, comments on top.
const CommandLine kTemplates[] = {
    {"模块应答", 1, 1000, "AT", "", "OK"},
    {"错误码格式", 1, 1000, "AT+CMEE", "1", "OK"},
    {"SIM卡状态", 1, 3000, "AT+CPIN?", "", "READY"},
    {"厂商", 2, 0, "AT+CGMI", "", ""},
    {"型号", 2, 0, "AT+CGMM", "", ""},
    {"固件版本", 2, 0, "AT+CGMR", "", ""},
    {"IMEI", 2, 0, "AT+CGSN", "", ""},
    {"信号质量", 2, 2000, "AT+CSQ", "", ""},
    {"网络注册", 1, 3000, "AT+CREG?", "", "+CREG: 0,1"},
    {"短信格式", 0, 0, "AT+CMGF", "1", ""},
};

std::string PlanText() {
    std::string text =
        "; Test plan of a USB 3G data card line.\r\n"
        "; COMMANDTYPE: 0 send only, 1 reply must contain RETURNVALUE, 2 show the reply.\r\n"
        "\r\n[Setting]\r\nTITAL=3G数据卡生产测试\r\nCOMANDINDEX=";
    for (int i = 1; i <= kCommands; ++i) {
        text += std::to_string(i) + (i < kCommands ? "," : "\r\n");
    }
    text += "DISP_TYPE=0\r\nLOOP_NUM=1\r\nOPEN_SWITCH_TIME=5000\r\n";
    for (int i = 1; i <= kCommands; ++i) {
        // The ten templates repeat in order, so commands 1, 11 and 21 all use the first one.
        const CommandLine& c = kTemplates[(i - 1) % std::size(kTemplates)];
        text += "\r\n[" + std::to_string(i) + "]\r\n";
        text += std::string("DISCRIPTION=") + c.description + "\r\n";
        text += "COMMANDTYPE=" + std::to_string(c.type) + "\r\n";
        text += "TIMEOUT=" + std::to_string(c.timeout) + "\r\n";
        text += std::string("ATCOMMAND=") + c.atCommand + "\r\n";
        // Written even when the value is empty, so each section has all six keys that
        // kKeysPerCommand counts.
        text += std::string("SETVALUE=") + c.setValue + "\r\n";
        text += std::string("RETURNVALUE=") + c.returnValue + "\r\n";
    }
    return text;
}

// Returns how many commands were read, so the benchmark cannot time a plan it failed to read.
int ReadWholePlan(const std::string& path) {
    RunIndexList list{};
    // The plan is opened anew on each call, so the timed work includes opening it and reading the
    // index list.
    std::unique_ptr<CProfile> profile = OpenTestPlan(path, list);
    CommandRecord record{};
    int read = 0;
    for (std::int32_t i = 0; i < list.count; ++i) {
        char name[kSectionNameSize] = {};
        FormatSectionName(list.values[i], name);
        ReadCommandHead(*profile, name, record);
        ReadCommandTail(*profile, name, record);
        benchmark::DoNotOptimize(record);
        // Every template has a command text, so a complete read counts kCommands.
        read += record.atCommand[0] != '\0' ? 1 : 0;
    }
    return read;
}

void BenchPlanRead(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWholePlan(g_planPath));
    }
}

void BenchBareFileReads(benchmark::State& state) {
    char buffer[16384];
    for (auto _ : state) {
        for (int i = 0; i < kFileReads; ++i) {
            int fd = ::open(g_planPath.c_str(), O_RDONLY | O_CLOEXEC);
            // The plan is a few kilobytes and fits the buffer, so a pass normally takes one read
            // for the data and one that returns 0 at the end of the file.
            while (::read(fd, buffer, sizeof buffer) > 0) {
                benchmark::DoNotOptimize(buffer);
            }
            ::close(fd);
        }
    }
}

// Both benchmarks need the same unit, because the reporter's times are in each run's own unit and
// are divided without conversion.
BENCHMARK(BenchPlanRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BenchBareFileReads)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each benchmark's real time per iteration (the median when the
// runs are repeated) for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, so that redirected output carries no escape codes.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            // A failed run leaves no time, but is still printed by the base class below.
            if (run.error_occurred) {
                continue;
            }
            std::string name = run.run_name.function_name;
            // Single runs overwrite each other until a median arrives; from then on they are
            // ignored for that name. Without repetitions there is no median and the single run's
            // time stays.
            if (run.run_type == Run::RT_Iteration && !m_median.count(name)) {
                m_time[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_median.insert(name);
                m_time[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    const std::map<std::string, double>& Times() const { return m_time; }

private:
    std::map<std::string, double> m_time;
    std::set<std::string> m_median;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::string folderTemplate = std::filesystem::temp_directory_path() / "plan_read.XXXXXX";
    // mkdtemp replaces the X's in the string itself, so folderTemplate holds the real folder name
    // afterwards.
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path folder = folderTemplate;
    g_planPath = folder / "test.ini";
    // The temporary stream is closed at the end of this statement, so the whole plan is in the
    // file before it is read back.
    std::ofstream(g_planPath, std::ios::binary) << PlanText();

    int status = 0;
    if (ReadWholePlan(g_planPath) != kCommands) {
        std::fprintf(stderr, "the benchmark plan did not read back as %d commands\n", kCommands);
        status = 1;
    } else {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const auto& times = reporter.Times();
        auto plan = times.find("BenchPlanRead");
        auto bare = times.find("BenchBareFileReads");
        // A benchmark filter can leave out either side; then no ratio is printed and the status
        // stays 0.
        if (plan != times.end() && bare != times.end() && bare->second > 0) {
            double ratio = plan->second / bare->second;
            std::cout << "plan read / bare file reads = " << std::fixed << std::setprecision(2)
                      << ratio << " (target <= " << std::setprecision(0) << kTargetRatio << ")"
                      << std::endl;
        }
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return status;
}
