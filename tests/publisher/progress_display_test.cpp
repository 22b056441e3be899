/*
 * Checks the text of the progress display and how often it is drawn. The formatting functions and
 * BarLine are called directly with numbers, so their exact output can be compared. The drawing
 * test gives the display a temporary file as its stream and a clock that the test moves by hand,
 * then counts the draws left in the file.
 */
#include "progress_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

TEST(ProgressFormat, BytesAndDurations) {
    const struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048576, "1.0 MiB"},
        {482344960, "460.0 MiB"},
        {1073741824, "1.00 GiB"},
        {4294967295, "4.00 GiB"},
        {3ull << 40, "3.00 TiB"},
        {5ull << 50, "5120.00 TiB"},
    };
    for (const auto& row : sizes) {
        EXPECT_EQ(FormatBytes(row.bytes), row.text) << row.bytes;
    }
    const struct {
        double seconds;
        const char* text;
    } durations[] = {
        {0, "0:00"},     {0.4, "0:00"},     {59.6, "1:00"},    {61, "1:01"},
        {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {-3, "0:00"},
    };
    for (const auto& row : durations) {
        EXPECT_EQ(FormatDuration(row.seconds), row.text) << row.seconds;
    }
}

TEST(ProgressBar, LineShowsBytesRateAndTimeLeftWithinTheWidth) {
    const uint64_t total = 1ull << 30;
    // A quarter in 2 s: 128 MiB/s, 6 s left.
    const std::string line = CProgressDisplay::BarLine(total / 4, total, 2.0, 100);
    // The bar has 38 cells at this width; a quarter is 9.5, cut to 9 filled and 29 empty.
    EXPECT_EQ(line, "[#########" + std::string(29, '.') +
                        "]  25%  256.0 MiB / 1.00 GiB  128.0 MiB/s  0:06 left");
    // The bar keeps its width whatever the text: before a rate is known, and at the end.
    EXPECT_EQ(CProgressDisplay::BarLine(0, total, 0.0, 100),
              "[" + std::string(38, '.') + "]   0%  0 B / 1.00 GiB  --:-- left");
    EXPECT_EQ(CProgressDisplay::BarLine(total, total, 4.0, 100),
              "[" + std::string(38, '#') + "] 100%  1.00 GiB / 1.00 GiB  256.0 MiB/s  0:00 left");
    // Nothing to do at all is done.
    EXPECT_NE(CProgressDisplay::BarLine(0, 0, 0.0, 80).find("] 100%"), std::string::npos);
    // A narrow terminal gets a short bar and a cut line, never a wrapped one.
    for (unsigned columns : {20u, 40u, 50u, 80u}) {
        EXPECT_LT(CProgressDisplay::BarLine(total / 2, total, 1.0, columns).size(), columns);
    }
}

TEST(ProgressBar, RedrawsAtMostTenTimesASecondAndOnlyOnATerminal) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
    double now = 100;
    CProgressDisplay terminal(stream.get(), true, 80, [&now] { return now; });
    // Counts the carriage returns in the whole stream, one for each draw since the start. The
    // final seek puts the position back at the end, so the display's next write appends.
    auto draws = [&stream] {
        std::fflush(stream.get());
        std::rewind(stream.get());
        int count = 0;
        for (int c; (c = std::fgetc(stream.get())) != EOF;) {
            count += c == '\r';
        }
        std::fseek(stream.get(), 0, SEEK_END);
        return count;
    };
    terminal.Begin(1000);
    EXPECT_EQ(draws(), 1);
    // Nine steps of 0.01 s stay under the tenth of a second since Begin drew.
    for (int i = 1; i <= 9; ++i) {
        now += 0.01;
        terminal.Update(static_cast<uint64_t>(i));
    }
    EXPECT_EQ(draws(), 1);
    now += 0.1;
    terminal.Update(10);
    EXPECT_EQ(draws(), 2);
    terminal.Update(1000); // the end is always drawn
    EXPECT_EQ(draws(), 3);
    terminal.End("done");
    EXPECT_EQ(draws(), 4);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(std::tmpfile(), &std::fclose);
    CProgressDisplay quiet(log.get(), false, 80, [&now] { return now; });
    quiet.Begin(1000);
    quiet.Update(1000);
    quiet.End("done");
    std::rewind(log.get());
    char text[16] = {};
    // Asks for up to 15 bytes, so output beyond the 5 expected would show; the last byte of text
    // stays zero and ends the string.
    EXPECT_EQ(std::fread(text, 1, sizeof(text) - 1, log.get()), 5u);
    EXPECT_STREQ(text, "done\n");
}

} // namespace
