/*
 * Defines the shared command table, zeroed before any code runs.
 */
#include "testrun/command_record.h"

CommandRecord CommandTable[kCommandSlots] = {};
