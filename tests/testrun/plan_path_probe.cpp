// Prints where the plan is looked for and how many commands were read from it, for the test
// that runs it without /proc.
#include <cstdio>
#include <memory>

#include "testrun/run_plan.h"

int main() {
    RunIndexList list{};
    std::unique_ptr<CProfile> profile = LoadTestPlan(list);
    std::printf("path=%s\ncount=%d\n", profile->FileName().c_str(), static_cast<int>(list.count));
    return 0;
}
