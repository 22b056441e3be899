#include "environment_variables.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ConnectionsSettingTest, TakesAWholeNumberFrom1To64AndIgnoresAnythingElse) {
    struct Row {
        const char* value; // nullptr: not set
        unsigned expected;
    };
    constexpr unsigned D = KORVATH_CONNECTIONS_DEFAULT; // the built-in default
    const Row rows[] = {
        {nullptr, D}, {"", D},   {"1", 1},  {"8", 8},   {"08", 8},  {"64", 64},
        {"0", D},     {"65", D}, {"99", D}, {"100", D}, {"-1", D},  {"+2", D},
        {" 2", D},    {"2 ", D}, {"2x", D}, {"x", D},   {"1e1", D}, {"4294967297", D},
    };
    for (const Row& row : rows) {
        if (row.value) {
            SetEnvironmentVariableText("KORVATH_CONNECTIONS", row.value);
        } else {
            RemoveEnvironmentVariable("KORVATH_CONNECTIONS");
        }
        EXPECT_EQ(ConnectionsSetting(), row.expected) << (row.value ? row.value : "(unset)");
    }
    RemoveEnvironmentVariable("KORVATH_CONNECTIONS");
}

} // namespace
