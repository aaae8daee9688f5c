#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "results/common/pass_record.h"
#include "tests/results/sample_passes.h"

namespace samples {

// Passes of every kind the figures tell apart: cards tested once, again in the same hour and
// hours later, passes without an IMEI, PASS, FAIL on a command or before any, NONE (also as a
// card's first), loops, two stations and three sockets, durations that repeat.
inline std::vector<results::PassRecord> EveryKindOfPass(int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&random](int n) { return static_cast<int>(random() % n); };
    std::vector<results::PassRecord> passes;
    for (int number = 1; number <= count; ++number) {
        results::PassRecord pass = WholePass(number);
        pass.id = Uuid(static_cast<int>(seed % 1000) * 100000 + number);
        pass.station = pick(2) == 0 ? "line-3" : "line-4";
        pass.socket = 1 + pick(3);
        // Ten hours, so that a card's passes share an hour or not.
        pass.startedAtMs = kStartMs + pick(10 * 60) * 60'000 + pick(1000);
        pass.durationMs = 1000 + 100 * pick(20);
        pass.endedAtMs = pass.startedAtMs + pass.durationMs;
        if (pick(4) == 0) {
            pass.loop = results::LoopPosition{1 + pick(3), 3};
        } else {
            pass.loop.reset();
        }
        if (pick(8) == 0) {
            pass.card.clear();
        } else {
            pass.card[results::kImeiAttribute] = "86000000000" + std::to_string(1000 + pick(40));
        }
        switch (pick(6)) {
            case 0:
                pass.verdict = results::Verdict::kNone;
                pass.reason = "stopped";
                break;
            case 1:
            case 2:
                pass.verdict = results::Verdict::kFail;
                pass.reason = "command failed";
                pass.commands[pick(2) == 0 ? 0 : 2].outcome = results::Outcome::kFail;
                break;
            case 3:
                pass.verdict = results::Verdict::kFail;
                pass.commands.clear();
                if (pick(3) == 0) {
                    pass.reason.reset();
                } else {
                    pass.reason = pick(2) == 0 ? "no device" : "open failed";
                }
                break;
            default:
                pass.verdict = results::Verdict::kPass;
        }
        // Signals that vary, drawn apart from the rest so that the passes stay as they were.
        if (!pass.commands.empty() && pass.commands[0].measurement) {
            pass.commands[0].measurement->value = 10 + (number * 7919) % 20;
        }
        passes.push_back(std::move(pass));
    }
    return passes;
}

}  // namespace samples
