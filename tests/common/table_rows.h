#pragma once

// Rows of a case table go by their names: in test names and in failure messages.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace harness {

// The name generator of INSTANTIATE_TEST_SUITE_P for rows with a name.
template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// A row prints as its name instead of as its bytes. GoogleTest finds it by argument-dependent
// lookup, so the file of the rows says `using harness::PrintTo;` in the rows' namespace.
template <typename Row>
requires requires(const Row& row) {
    row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace harness
