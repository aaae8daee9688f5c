// The lock between the stations of one PC: waited for only as long as the caller allows, and
// had once its holder lets go.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

#include "tests/common/temp_dir.h"

namespace platform {
namespace {

class FileLockTest : public harness::TempDirTest {
protected:
    std::string m_path = PathOf("fallback.lock");
};

TEST_F(FileLockTest, GivesUpWhenTheWaitSaysNoMore) {
    FileLock holder(m_path);
    ASSERT_FALSE(holder.Error()) << holder.Error().message();
    int asked = 0;
    FileLock waiter(m_path, [&] { return ++asked < 3; });
    EXPECT_EQ(waiter.Error(), std::errc::timed_out);
    EXPECT_EQ(asked, 3) << "asked once per look at the held lock";
}

TEST_F(FileLockTest, IsHadOnceTheHolderLetsGo) {
    std::optional<FileLock> holder(std::in_place, m_path);
    ASSERT_FALSE(holder->Error()) << holder->Error().message();
    int asked = 0;
    FileLock waiter(m_path, [&] {
        ++asked;
        holder.reset();
        return true;
    });
    EXPECT_FALSE(waiter.Error()) << waiter.Error().message();
    EXPECT_EQ(asked, 1);
}

TEST_F(FileLockTest, FreeLockIsHadWithoutAsking) {
    int asked = 0;
    FileLock lock(m_path, [&] { return ++asked > 0; });
    EXPECT_FALSE(lock.Error()) << lock.Error().message();
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace platform
