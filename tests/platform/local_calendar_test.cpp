// Local hours and days of moments, in zones with odd offsets and with summer time: the calendar
// behind the statistics' busiest hour and the report's days.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/local_calendar.h"
#include "tests/common/scoped_env.h"
#include "tests/common/table_rows.h"

namespace {

using harness::PrintTo;
using harness::RowName;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
// 2026-03-29 00:00 UTC: central Europe moves its clocks at 01:00 UTC that night.
constexpr std::int64_t kMarch29 = 1'774'742'400'000;

struct CalendarRow {
    const char* name;
    const char* zone;  // POSIX TZ, so that no zone files are needed
    std::int64_t at;
    std::int64_t hourStart;
    std::string day;
};

class LocalCalendarTest : public testing::TestWithParam<CalendarRow> {};

TEST_P(LocalCalendarTest, GivesTheLocalHourAndDay) {
    const CalendarRow& row = GetParam();
    harness::ScopedEnv zone("TZ", row.zone);
    platform::LocalCalendar calendar;

    EXPECT_EQ(calendar.HourStart(row.at), row.hourStart);
    EXPECT_EQ(platform::LocalCalendar::DayText(calendar.Day(row.at)), row.day);
    EXPECT_EQ(calendar.HourStart(row.at), row.hourStart) << "the same from the cache";
}

const CalendarRow kCalendarRows[] = {
    {"Utc", "UTC0", kMarch29 + 90 * kMinute, kMarch29 + kHour, "2026-03-29"},
    // 09:45 UTC is 15:15 there: the hour began at 15:00, 09:30 UTC.
    {"HalfHourAhead", "<+0530>-5:30", kMarch29 + 9 * kHour + 45 * kMinute,
     kMarch29 + 9 * kHour + 30 * kMinute, "2026-03-29"},
    {"LateEveningIsTheNextDayInChina", "CST-8", kMarch29 - 30 * kMinute, kMarch29 - kHour,
     "2026-03-29"},
    {"BeforeTheClocksGoForward", "CET-1CEST,M3.5.0,M10.5.0/3", kMarch29 + 50 * kMinute, kMarch29,
     "2026-03-29"},
    {"AfterTheClocksGoForward", "CET-1CEST,M3.5.0,M10.5.0/3", kMarch29 + 70 * kMinute,
     kMarch29 + kHour, "2026-03-29"},
    {"BeforeTheEpoch", "UTC0", -1, -kHour, "1969-12-31"},
};
INSTANTIATE_TEST_SUITE_P(Zones, LocalCalendarTest, testing::ValuesIn(kCalendarRows),
                         RowName<CalendarRow>);

}  // namespace
