// GoogleTest main for tests that need widgets: one QApplication on the test's main thread,
// on Qt's offscreen platform unless the environment names another, in the station's classic
// style. A station opened by a test records its passes beside the test program unless the
// test says where.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/window/classic_style.h"
#include "res/dialog_templates.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        ::setenv("BRENKOR_RESULTS", (program.parent_path() / "results.db").c_str(), 0);
    }
    QApplication application(argc, argv);
    if (!platform::UseClassicStyle(MainDialogTemplate())) {
        std::fprintf(stderr, "this Qt has no Windows style\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
