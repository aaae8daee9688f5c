/*
 * Holds the dialog templates, the string table, the icon and the version texts to literal expected
 * values. A table of controls drives a parameterized test that finds its template through
 * TemplateOf and its control by position, so the order inside a template counts as much as the
 * content. Plain tests add what single rows cannot show: totals, unique ids, visibility and the
 * frames. The remaining tests ask the string table for known and unknown ids, look at the icon's
 * pixels, and tie the About box's version line to the version macros. The tests share constant
 * data only and need no order among themselves.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "res/app_icon.h"
#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "res/string_table.h"
#include "res/version.h"
#include "res/version_text.h"
#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;

using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;

// Lets a constant table row name its dialog without calling the template function while the table
// is set up; TemplateOf makes that call when the test runs.
enum class Dialog { kMain, kAbout };

// Any value but kMain gives the About box, so a further dialog needs a branch of its own here.
const DialogTemplate& TemplateOf(Dialog d) {
    return d == Dialog::kMain ? MainDialogTemplate() : AboutDialogTemplate();
}

// One expected control. The number inside a name counts from 1 and the index from 0, so
// Main12CmdCaption has index 11 and About4Ok index 3.
struct ControlRow {
    const char* name;
    Dialog dialog;
    std::size_t index;  // position in template order
    // -1 is shared by the group boxes, the fixed captions, the icon and the version line, so an id
    // alone cannot pick out a row; the index does.
    int id;
    ControlKind kind;
    // Compared with a std::string, so the content counts and not the address.
    const char* text;
    int x, y, cx, cy;
    std::uint32_t style;
};

// Main dialog, then the About box; the About box's second line is free text and not listed.
const ControlRow kControlRows[] = {
    {"Main01PassA", Dialog::kMain, 0, 1002, ControlKind::kStatic, "PASS", 99, 7, 8, 8, 0x50020000},
    {"Main02Hint", Dialog::kMain, 1, 1004, ControlKind::kStatic, "PASS", 16, 7, 8, 15, 0x40020000},
    {"Main03Result", Dialog::kMain, 2, 1005, ControlKind::kStatic, "运行结果", 255, 56, 86, 31,
     0x50020000},
    {"Main04Time", Dialog::kMain, 3, 1006, ControlKind::kStatic, "TIME", 256, 13, 85, 32,
     0x50020001},
    {"Main05Csq", Dialog::kMain, 4, 1008, ControlKind::kStatic, "CSQ", 128, 7, 8, 8, 0x50020000},
    {"Main06TimeBox", Dialog::kMain, 5, -1, ControlKind::kGroupBox, "TIME", 254, 3, 87, 43,
     0x50000007},
    {"Main07ResultBox", Dialog::kMain, 6, -1, ControlKind::kGroupBox, "RESULT", 254, 47, 87, 42,
     0x50000007},
    {"Main08PassB", Dialog::kMain, 7, 1007, ControlKind::kStatic, "PASS", 114, 7, 8, 8, 0x50020000},
    {"Main09Imei", Dialog::kMain, 8, 1009, ControlKind::kStatic, "IMEI", 65, 7, 29, 9, 0x40020000},
    {"Main10Prompt", Dialog::kMain, 9, 1000, ControlKind::kStatic, "请插入网卡", 15, 175, 195, 25,
     0x40020000},
    {"Main11List", Dialog::kMain, 10, 1010, ControlKind::kListView, "", 7, 7, 243, 213, 0x50810801},
    {"Main12CmdCaption", Dialog::kMain, 11, -1, ControlKind::kStatic, "CMD num:", 254, 96, 32, 12,
     0x50020000},
    {"Main13CmdNum", Dialog::kMain, 12, 1012, ControlKind::kStatic, "静态", 292, 93, 49, 15,
     0x50020201},
    {"Main14LoopCaption", Dialog::kMain, 13, -1, ControlKind::kStatic, "Loop num:", 254, 122, 38,
     12, 0x50020000},
    {"Main15LoopNum", Dialog::kMain, 14, 1013, ControlKind::kStatic, "静态", 298, 123, 41, 11,
     0x50020201},
    {"Main16LoopBox", Dialog::kMain, 15, -1, ControlKind::kGroupBox, "循环测试", 254, 111, 87, 69,
     0x50000007},
    {"Main17CurrentCaption", Dialog::kMain, 16, -1, ControlKind::kStatic, "Current num:", 254, 139,
     48, 14, 0x50020000},
    {"Main18CurrentNum", Dialog::kMain, 17, 1014, ControlKind::kStatic, "静态", 303, 138, 38, 13,
     0x50020201},
    {"Main19FailCaption", Dialog::kMain, 18, -1, ControlKind::kStatic, "Fail num:", 256, 160, 41,
     12, 0x50020000},
    {"Main20FailNum", Dialog::kMain, 19, 1015, ControlKind::kStatic, "静态", 299, 160, 42, 12,
     0x50020201},
    {"Main21Start", Dialog::kMain, 20, 1011, ControlKind::kPushButton, "&START", 253, 186, 88, 30,
     0x50010000},
    {"About1Icon", Dialog::kAbout, 0, -1, ControlKind::kIcon, "#128", 11, 17, 20, 20, 0x50000003},
    {"About2Version", Dialog::kAbout, 1, -1, ControlKind::kStatic, "brenkor_test 1.0 版", 40, 10,
     119, 8, 0x50020080},
    {"About4Ok", Dialog::kAbout, 3, 1, ControlKind::kDefaultPushButton, "确定", 178, 7, 50, 16,
     0x50030001},
};

// These count the controls in the templates, not the rows above: the About box has three rows but
// four controls, since index 2 has no row.
constexpr std::size_t kMainControlCount = 21;
constexpr std::size_t kAboutControlCount = 4;

// Each control of both templates, in template order
class TemplateControl : public testing::TestWithParam<ControlRow> {};

// A control inserted or moved in a template shifts the ones behind it, so many rows failing
// together usually means a changed order rather than many changed controls.
TEST_P(TemplateControl, MatchesItsRow) {
    const ControlRow& row = GetParam();
    const DialogTemplate& dialog = TemplateOf(row.dialog);
    // An assertion that ends the test, because the next line would otherwise index past the end of
    // a template that is too short.
    ASSERT_LT(row.index, dialog.controls.size());
    const ControlTemplate& c = dialog.controls[row.index];
    EXPECT_EQ(c.id, row.id);
    EXPECT_EQ(c.kind, row.kind);
    EXPECT_EQ(c.text, row.text);
    EXPECT_EQ(c.x, row.x);
    EXPECT_EQ(c.y, row.y);
    EXPECT_EQ(c.cx, row.cx);
    EXPECT_EQ(c.cy, row.cy);
    // The style is a set of bits, which the default decimal output would hide, so the message
    // repeats both values in hex.
    EXPECT_EQ(c.style, row.style) << std::hex << "0x" << c.style << " != 0x" << row.style;
}

INSTANTIATE_TEST_SUITE_P(Resources, TemplateControl, testing::ValuesIn(kControlRows),
                         [](const testing::TestParamInfo<ControlRow>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// What the templates hold as a whole: control counts, ids, visibility, frames
TEST(DialogTemplates, HoldNoControlsBeyondTheListedOnes) {
    // The row test looks only at the indexes it lists. A control appended to a template, or a
    // change in the number around the unlisted About line, shows up here.
    EXPECT_EQ(MainDialogTemplate().controls.size(), kMainControlCount);
    EXPECT_EQ(AboutDialogTemplate().controls.size(), kAboutControlCount);
    EXPECT_EQ(MainDialogTemplate().id, IDD_MAIN_DIALOG);
    EXPECT_EQ(AboutDialogTemplate().id, IDD_ABOUTBOX);
}

// Goes through the 14 controls that have an id of their own; those with -1 are left out because
// they repeat. A count of 0 (control lost) fails just as 2 (id reused) does.
TEST(DialogTemplates, EveryMainControlIdAppearsExactlyOnce) {
    const std::vector<ControlTemplate>& controls = MainDialogTemplate().controls;
    for (int id :
         {IDC_PROMPT, IDC_PASS_A, IDC_HINT, IDC_RESULT, IDC_TIME, IDC_PASS_B, IDC_CSQ, IDC_IMEI,
          IDC_LIST, IDC_START, IDC_CMD_NUM, IDC_LOOP_NUM, IDC_CURRENT_NUM, IDC_FAIL_NUM}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::count_if(controls.begin(), controls.end(),
                                [id](const ControlTemplate& c) { return c.id == id; }),
                  1);
    }
}

// Works in both directions: a hidden control must lack the visible bit and every other one must
// have it. In the rows above, the three hidden ones have style 0x40020000, where the shown texts
// have 0x5002 in the upper half.
TEST(DialogTemplates, OnlyPromptHintAndImeiAreHidden) {
    for (const ControlTemplate& c : MainDialogTemplate().controls) {
        SCOPED_TRACE(c.text + " id " + std::to_string(c.id));
        const bool hidden = c.id == IDC_PROMPT || c.id == IDC_HINT || c.id == IDC_IMEI;
        EXPECT_EQ((c.style & platform::kStyleVisible) != 0, !hidden);
    }
    for (const ControlTemplate& c : AboutDialogTemplate().controls) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(c.style & platform::kStyleVisible, 0u);
    }
}

TEST(DialogTemplates, MainDialogFrame) {
    const DialogTemplate& t = MainDialogTemplate();
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 346);
    EXPECT_EQ(t.cy, 227);
    EXPECT_EQ(t.caption, " ");  // blank title when the plan names none
    EXPECT_EQ(t.fontFace, "宋体");
    EXPECT_EQ(t.pointSize, 14);
    EXPECT_EQ(t.weight, 400);
    // Compared as a whole, so any changed bit fails here; FrameStyleBits then says in words which
    // of the meaningful bits it was.
    EXPECT_EQ(t.style, 0x90CA00C1u);
    EXPECT_EQ(t.exStyle, 0x00040000u);
    EXPECT_FALSE(t.centreOverOwner);
}

TEST(DialogTemplates, AboutDialogFrame) {
    const DialogTemplate& t = AboutDialogTemplate();
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 235);
    EXPECT_EQ(t.cy, 55);
    EXPECT_EQ(t.caption, "关于 brenkor_test");
    EXPECT_EQ(t.fontFace, "宋体");
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.style, 0x80C800C8u);
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_TRUE(t.centreOverOwner);
}

// Frame style bits the operator sees: the main window can be minimised but neither maximised
// nor resized; the About box is created hidden, which is why it gets centred.
TEST(DialogTemplates, FrameStyleBits) {
    // Each row tests one bit, and set tells whether it must be there or be absent.
    struct Row {
        const char* what;
        Dialog dialog;
        std::uint32_t bit;
        bool set;
    };
    // Traced for the main dialog: 0x90CA00C1 contains 0x10000000 and 0x00020000 but neither
    // 0x00010000 nor 0x00040000. The About box's 0x80C800C8 contains neither of the two bits asked
    // of it.
    const Row rows[] = {
        {"main visible", Dialog::kMain, 0x10000000, true},
        {"main minimise box", Dialog::kMain, 0x00020000, true},
        {"main no maximise box", Dialog::kMain, 0x00010000, false},
        {"main no sizing frame", Dialog::kMain, 0x00040000, false},
        {"about not visible", Dialog::kAbout, 0x10000000, false},
        {"about no minimise box", Dialog::kAbout, 0x00020000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ((TemplateOf(row.dialog).style & row.bit) != 0, row.set);
    }
}

// String table and the system-menu command that shows its text
TEST(StringTable, HoldsOnlyTheAboutItem) {
    struct Row {
        int id;
        const char* text;
    };
    // An unknown id gives an empty text and no error. The ids of the command, the dialogs and the
    // icon are asked for as well, so that none of them is answered from the string table by
    // mistake.
    const Row rows[] = {
        {IDS_ABOUTBOX, "关于 brenkor_test(&A)..."},
        {0, ""},
        {-1, ""},
        {IDM_ABOUTBOX, ""},
        {IDD_ABOUTBOX, ""},
        {IDD_MAIN_DIALOG, ""},
        {IDR_MAINFRAME, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // QString treats a null and an empty string as equal, so either passes for an unknown id.
        EXPECT_EQ(LoadResourceString(row.id), QString::fromUtf8(row.text));
    }
}

TEST(StringTable, AboutCommandFitsTheSystemMenu) {
    // The system uses the low four bits of system-menu commands and the range from 0xF000 up.
    EXPECT_EQ(IDM_ABOUTBOX & 0xF, 0);
    EXPECT_LT(IDM_ABOUTBOX, 0xF000);
}

// Application icon 128
TEST(ApplicationIcon, HasEverySizeWithArtwork) {
    // Pixmaps need a running QGuiApplication, so the test program has to create one before this
    // test starts.
    const QIcon icon = ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        // Asked separately from the pixmap, because QIcon shrinks a larger picture when a size is
        // missing: a lost 16 could be covered up by a scaled 32.
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        // QIcon may return a smaller pixmap than requested, and the pixel reads below must stay
        // inside the image.
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent around the card, opaque in the middle of it.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // For size 16 this is pixel (8, 8).
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

// Version block
TEST(Version, TextNamesProductAndVersion) {
    EXPECT_STREQ(BRENKOR_VERSION, "1.0.0.1");
    EXPECT_STREQ(BRENKOR_PRODUCT, "brenkor_test");
    EXPECT_STREQ(BRENKOR_FILE_NAME, "brenkor_test");
    EXPECT_EQ(VersionText(), QStringLiteral("brenkor_test 1.0.0.1"));
}

TEST(Version, AboutBoxLineAgreesWithVersionBlock) {
    const std::string expected = std::string(BRENKOR_PRODUCT) + " " +
                                 std::to_string(BRENKOR_VERSION_MAJOR) + "." +
                                 std::to_string(BRENKOR_VERSION_MINOR) + " 版";
    EXPECT_EQ(AboutDialogTemplate().controls.at(1).text, expected);
}

}  // namespace
