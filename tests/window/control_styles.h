#pragma once

// Styles of the controls and dialogs in the station's templates, for the templates tests build.
#include <cstdint>

namespace window_test {

constexpr std::uint32_t kLabel = 0x50020000;
constexpr std::uint32_t kHiddenLabel = 0x40020000;
constexpr std::uint32_t kCentredLabel = 0x50020001;
constexpr std::uint32_t kCounterLabel = 0x50020201;
constexpr std::uint32_t kGroupBox = 0x50000007;
constexpr std::uint32_t kButton = 0x50010000;
constexpr std::uint32_t kDefaultButton = 0x50030001;
constexpr std::uint32_t kReportList = 0x50810801;
constexpr std::uint32_t kMainStyle = 0x90CA00C1;   // with a minimise box
constexpr std::uint32_t kAboutStyle = 0x80C800C8;  // without

}  // namespace window_test
