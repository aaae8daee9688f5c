#pragma once

// Section and key names of test.ini, spelt as the plans on the line spell them.
inline constexpr const char* kSettingSection = "Setting";
inline constexpr const char* kKeyRunOrder = "COMANDINDEX";
inline constexpr const char* kKeyTitle = "TITAL";
inline constexpr const char* kKeyDispType = "DISP_TYPE";
inline constexpr const char* kKeyLoopNum = "LOOP_NUM";
inline constexpr const char* kKeyOpenSwitchTime = "OPEN_SWITCH_TIME";

inline constexpr const char* kKeyDescription = "DISCRIPTION";
inline constexpr const char* kKeyCommandType = "COMMANDTYPE";
inline constexpr const char* kKeyTimeout = "TIMEOUT";
inline constexpr const char* kKeyAtCommand = "ATCOMMAND";
inline constexpr const char* kKeySetValue = "SETVALUE";
inline constexpr const char* kKeyReturnValue = "RETURNVALUE";
// Optional: keeps the command's reply as the card attribute it names (IMEI, FIRMWARE, ...).
inline constexpr const char* kKeyRecord = "RECORD";
// Optional: a number of the reply, under a name, within limits, and an identity it must hold
// (measure/measure_rule.h).
inline constexpr const char* kKeyMeasure = "MEASURE";
inline constexpr const char* kKeyPattern = "PATTERN";
inline constexpr const char* kKeyLow = "LOW";
inline constexpr const char* kKeyHigh = "HIGH";
inline constexpr const char* kKeyUnit = "UNIT";
inline constexpr const char* kKeyCheck = "CHECK";
