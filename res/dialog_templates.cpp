/*
 * Describes the main dialog and the About box as plain data: frame, font and a flat list of
 * controls. Each accessor runs its builder on the first call and keeps the result in a local
 * static, so later calls hand out a reference to the same object. A control row is identifier,
 * kind, text, x, y, width, height and style, and the order of rows carries meaning.
 */
#include "res/dialog_templates.h"

#include <cstdint>

#include "res/resource_ids.h"

namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;

// Styles as the templates spell them out.
constexpr std::uint32_t kLabel = 0x50020000;        // visible child, group, left-aligned
// Differs from kLabel in one bit, 0x10000000, which makes a window visible.
constexpr std::uint32_t kHiddenLabel = 0x40020000;  // the same, not visible
constexpr std::uint32_t kCentredLabel = 0x50020001;
constexpr std::uint32_t kCounterLabel = 0x50020201;  // centred both ways
constexpr std::uint32_t kGroupBox = 0x50000007;
constexpr std::uint32_t kButton = 0x50010000;
constexpr std::uint32_t kReportList = 0x50810801;  // border, tab stop, report view, align left

DialogTemplate BuildMainDialog() {
    DialogTemplate t{};
    t.id = IDD_MAIN_DIALOG;
    t.x = 0;
    t.y = 0;
    t.cx = 346;
    t.cy = 227;
    t.caption = " ";  // replaced by the plan's title at set-up
    // Dialog units scale with the dialog's font, so a change of face or size here resizes and
    // moves every control below.
    t.fontFace = "宋体";
    t.pointSize = 14;
    t.weight = 400;
    t.style = 0x90CA00C1;       // popup, visible, caption, system menu, minimise box, modal frame
    t.exStyle = 0x00040000;     // own taskbar button
    // Goes with the lowest bit of the style above, 0x1, which makes x and y screen coordinates;
    // the About box leaves that bit out and is centred.
    t.centreOverOwner = false;  // absolute alignment: top-left of the screen
    // Several labels lie inside the list's rectangle and come before it: the prompt spans x 15 to
    // 210 and y 175 to 200, the list 7 to 250 and 7 to 220. Moving a row past the list changes
    // which of the two covers the other.
    t.controls = {
        {IDC_PASS_A, ControlKind::kStatic, "PASS", 99, 7, 8, 8, kLabel},
        {IDC_HINT, ControlKind::kStatic, "PASS", 16, 7, 8, 15, kHiddenLabel},
        {IDC_RESULT, ControlKind::kStatic, "运行结果", 255, 56, 86, 31, kLabel},
        {IDC_TIME, ControlKind::kStatic, "TIME", 256, 13, 85, 32, kCentredLabel},
        {IDC_CSQ, ControlKind::kStatic, "CSQ", 128, 7, 8, 8, kLabel},
        {IDC_STATIC, ControlKind::kGroupBox, "TIME", 254, 3, 87, 43, kGroupBox},
        {IDC_STATIC, ControlKind::kGroupBox, "RESULT", 254, 47, 87, 42, kGroupBox},
        {IDC_PASS_B, ControlKind::kStatic, "PASS", 114, 7, 8, 8, kLabel},
        {IDC_IMEI, ControlKind::kStatic, "IMEI", 65, 7, 29, 9, kHiddenLabel},
        {IDC_PROMPT, ControlKind::kStatic, "请插入网卡", 15, 175, 195, 25, kHiddenLabel},
        {IDC_LIST, ControlKind::kListView, "", 7, 7, 243, 213, kReportList},
        {IDC_STATIC, ControlKind::kStatic, "CMD num:", 254, 96, 32, 12, kLabel},
        {IDC_CMD_NUM, ControlKind::kStatic, "静态", 292, 93, 49, 15, kCounterLabel},
        {IDC_STATIC, ControlKind::kStatic, "Loop num:", 254, 122, 38, 12, kLabel},
        {IDC_LOOP_NUM, ControlKind::kStatic, "静态", 298, 123, 41, 11, kCounterLabel},
        {IDC_STATIC, ControlKind::kGroupBox, "循环测试", 254, 111, 87, 69, kGroupBox},
        {IDC_STATIC, ControlKind::kStatic, "Current num:", 254, 139, 48, 14, kLabel},
        {IDC_CURRENT_NUM, ControlKind::kStatic, "静态", 303, 138, 38, 13, kCounterLabel},
        {IDC_STATIC, ControlKind::kStatic, "Fail num:", 256, 160, 41, 12, kLabel},
        {IDC_FAIL_NUM, ControlKind::kStatic, "静态", 299, 160, 42, 12, kCounterLabel},
        {IDC_START, ControlKind::kPushButton, "&START", 253, 186, 88, 30, kButton},
    };
    return t;
}

DialogTemplate BuildAboutDialog() {
    DialogTemplate t{};
    t.id = IDD_ABOUTBOX;
    t.x = 0;
    t.y = 0;
    t.cx = 235;
    t.cy = 55;
    t.caption = "关于 brenkor_test";
    t.fontFace = "宋体";
    t.pointSize = 9;
    t.weight = 0;
    t.style = 0x80C800C8;  // popup, caption, system menu, modal frame; hidden at creation
    t.exStyle = 0;
    t.centreOverOwner = true;
    // The icon's "#128" is text and must be kept equal to IDR_MAINFRAME by hand. Only the button
    // has an identifier of its own to be addressed by.
    t.controls = {
        {IDC_STATIC, ControlKind::kIcon, "#128", 11, 17, 20, 20, 0x50000003},
        {IDC_STATIC, ControlKind::kStatic, "brenkor_test 1.0 版", 40, 10, 119, 8, 0x50020080},
        {IDC_STATIC, ControlKind::kStatic, "生产线 3G 数据卡测试站", 40, 25, 119, 8, kLabel},
        {IDOK, ControlKind::kDefaultPushButton, "确定", 178, 7, 50, 16, 0x50030001},
    };
    return t;
}

}  // namespace

// C++ initialises a local static once even when several threads arrive together, so they all get
// the same template.
const platform::DialogTemplate& MainDialogTemplate() {
    static const DialogTemplate t = BuildMainDialog();
    return t;
}

const platform::DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate t = BuildAboutDialog();
    return t;
}
