#pragma once

// Identifiers of the station's resources. The numbers are those the station has always used;
// they name controls in the templates and items in the string table.

// Dialog templates
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_MAIN_DIALOG = 102;

// String table
inline constexpr int IDS_ABOUTBOX = 101;

// Icon
inline constexpr int IDR_MAINFRAME = 128;

// System-menu command of the About item
inline constexpr int IDM_ABOUTBOX = 16;

// Controls of the main dialog
inline constexpr int IDC_PROMPT = 1000;
inline constexpr int IDC_PASS_A = 1002;
inline constexpr int IDC_HINT = 1004;
inline constexpr int IDC_RESULT = 1005;
inline constexpr int IDC_TIME = 1006;
inline constexpr int IDC_PASS_B = 1007;
inline constexpr int IDC_CSQ = 1008;
inline constexpr int IDC_IMEI = 1009;
inline constexpr int IDC_LIST = 1010;
inline constexpr int IDC_START = 1011;
inline constexpr int IDC_CMD_NUM = 1012;
inline constexpr int IDC_LOOP_NUM = 1013;
inline constexpr int IDC_CURRENT_NUM = 1014;
inline constexpr int IDC_FAIL_NUM = 1015;

// Controls of the About box
inline constexpr int IDOK = 1;

// Controls that are never addressed
inline constexpr int IDC_STATIC = -1;
