// What measuring a reply costs the station per command: reading a command's measuring keys
// (none there) and judging its text, against a command with MEASURE, PATTERN, LOW and HIGH,
// whose keys are read and checked, its pattern compiled, and its reply's number found and held
// against the limits, as a pass does for each command. Target: under 20 µs more per command at
// the median. Then a reply of 259 bytes built to make a backtracking engine take seconds.
//
//   bench_measure
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "measure/measure_judge.h"
#include "support/profile.h"
#include "testrun/measure_keys.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5000;
constexpr double kTargetMicros = 20;
constexpr const char* kReply = "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";

constexpr const char* kPlan =
    "[Setting]\r\nCOMANDINDEX=1,2\r\n"
    "[1]\r\nDISCRIPTION=信号\r\nCOMMANDTYPE=1\r\nATCOMMAND=AT+CSQ\r\nRETURNVALUE=OK\r\n"
    "[2]\r\nDISCRIPTION=信号\r\nCOMMANDTYPE=1\r\nATCOMMAND=AT+CSQ\r\nRETURNVALUE=OK\r\n"
    "MEASURE=RSSI\r\nPATTERN=CSQ: (\\d+),\r\nLOW=10\r\nHIGH=31\r\nUNIT=asu\r\n";

// The median µs of one command's keys read and its reply judged.
double JudgeMicros(CProfile& plan, const char* section) {
    std::vector<double> micros;
    int passed = 0;
    for (int run = 0; run < kRuns; ++run) {
        Clock::time_point start = Clock::now();
        bool ok = std::strstr(kReply, "OK") != nullptr;
        measure::MeasureKeys keys = ReadMeasureKeys(plan, section);
        if (keys.Any()) {
            measure::RuleError error;
            std::optional<measure::MeasureRule> rule = measure::ReadMeasureRule(keys, &error);
            ok = ok && rule && measure::MeasureJudge(*rule).Judge(kReply).Passed();
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        passed += ok ? 1 : 0;
    }
    if (passed != kRuns) {
        std::fprintf(stderr, "[%s] judged a passing reply as failing\n", section);
    }
    return bench::Median(micros);
}

}  // namespace

int main() {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bench_measure_" + std::to_string(::getpid()));
    std::ofstream(path) << kPlan;
    CProfile plan(path.c_str());
    JudgeMicros(plan, "1");  // warm: the file read once
    const double without = JudgeMicros(plan, "1");
    const double with = JudgeMicros(plan, "2");
    std::filesystem::remove(path);
    std::printf("a command judged by its text only         %8.2f µs (median of %d)\n", without,
                kRuns);
    std::printf("with MEASURE, PATTERN, LOW, HIGH and UNIT  %8.2f µs\n", with);
    std::printf("more per command                          %8.2f µs (target < %.0f µs: %s)\n",
                with - without, kTargetMicros, with - without < kTargetMicros ? "met" : "MISSED");

    measure::RuleError error;
    std::optional<measure::MeasureRule> rule =
        measure::ReadMeasureRule({.measure = "X", .pattern = "(a+)+b(\\d)"}, &error);
    if (!rule) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }
    measure::MeasureJudge judge(*rule);
    const std::string hostile(259, 'a');
    std::vector<double> micros;
    for (int run = 0; run < kRuns; ++run) {
        Clock::time_point start = Clock::now();
        bool passed = judge.Judge(hostile).Passed();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (passed) {
            return 1;
        }
    }
    const double hostileMicros = bench::Median(micros);
    std::printf("a hostile reply of 259 bytes, (a+)+b(\\d)  %8.2f µs (target < %.0f µs: %s)\n",
                hostileMicros, kTargetMicros, hostileMicros < kTargetMicros ? "met" : "MISSED");
    return 0;
}
