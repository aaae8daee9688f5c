#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kPlanTextSize = 260;  // plan texts: 259 bytes and a terminating zero
constexpr std::size_t kCommandSlots = 200;

// One command of the plan and its last reply; texts are the bytes the plan and the card gave.
struct CommandRecord {
    char atCommand[kPlanTextSize];
    char setValue[kPlanTextSize];
    char description[kPlanTextSize];
    std::int32_t timeout;
    char returnValue[kPlanTextSize];
    std::int32_t commandType;
    char reply[kPlanTextSize];  // written by the modem library only, never cleared
};

// Slot i belongs to run position i and is filled just before that command is sent; the
// records outlive every pass, so a reply may be left over from an earlier one.
extern CommandRecord CommandTable[kCommandSlots];
