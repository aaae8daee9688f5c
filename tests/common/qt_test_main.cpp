// GoogleTest main for tests that need widgets: one QApplication on the test's main thread,
// on Qt's offscreen platform unless the environment names another. A station opened by a test
// records its passes beside the test program unless the test says where.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        ::setenv("BRENKOR_RESULTS", (program.parent_path() / "results.db").c_str(), 0);
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
