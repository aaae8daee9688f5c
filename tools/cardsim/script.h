#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cardsim/drawn_text.h"

// The script that bends the simulated card's behaviour: its identity, per-command reply rules
// and unsolicited codes sent on a timer. The line format is described in README.md.
namespace cardsim {

enum class SimState { kReady, kPin, kPuk, kAbsent };

// What the card reports about itself and how it starts after each boot.
struct CardProfile {
    SimState sim = SimState::kReady;
    std::string imei = "354237065082224";
    std::string manufacturer = "cardsim";
    std::string model = "CS-3G";
    std::string revision = "11.608.09.01.21";
    DrawnText csq{{"17,99"}, {}};  // after "+CSQ: "; a drawn rssi is whole, from 0 to 31
    std::string operatorName = "SIMNET";
    bool echoAfterBoot = true;
    int cmeeAfterBoot = 1;
    std::optional<std::uint64_t> seed;  // of the drawn values; none: a fresh one each start
};

enum class FinalKind { kDefault, kError, kCme, kText };

// One "COMMAND: actions" line.
struct Rule {
    std::string command;  // as written, without a trailing '*'
    bool prefix = false;  // the key ended with '*': matches any command starting so
    int times = 0;        // applies to the first `times` matches only; 0 for always
    bool silent = false;
    int delayMs = 0;
    std::optional<bool> echo;  // forced echo on or off for this command
    std::vector<std::string> urcs;
    std::optional<std::vector<DrawnText>> lines;  // reply= lines, in place of the card's
    std::optional<std::size_t> size;              // one line of this many bytes
    std::optional<std::string> raw;               // exact bytes in place of the whole reply
    FinalKind final = FinalKind::kDefault;
    int cme = 0;
    std::string finalText;
    bool endless = false;
};

// An unsolicited code the card sends on its own, timed from each boot.
struct TimedUrc {
    std::string text;
    int afterMs = 0;
    int everyMs = 0;  // 0: once
};

struct Script {
    CardProfile profile;
    std::vector<Rule> rules;
    std::vector<TimedUrc> urcs;
};

struct ScriptError {
    int line = 0;
    std::string message;
};

// Parses a whole script; stops at the first bad line.
std::optional<Script> ParseScript(std::string_view text, ScriptError* error);

}  // namespace cardsim
