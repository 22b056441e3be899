// Qt's own texts (the message box's button, the folder browser's labels and
// buttons) come in Chinese like every text of the program, whatever the
// user's locale, through the program's own start-up.

#include "downloader_run.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(StockTextsTest, QtDialogsAreInChineseUnderAnyLocale) {
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        CDownloaderRun run;
        auto start = run.Start({{"KORVATH_TEST_WINDOW", "texts"},
                                {"LANG", locale},
                                {"LC_ALL", std::nullopt},
                                {"LANGUAGE", std::nullopt}},
                               CDownloaderRun::TestProgram("exit_code_window"));
        ASSERT_EQ(start->Wait(60s), 101) << start->Output();
        for (const char* line : {"ok=确定", "look-in=查找范围：", "file-name=目录：",
                                 "accept=选择(&C)", "reject=取消"}) {
            EXPECT_EQ(start->CountLines(line), 1) << line << "\n" << start->Output();
        }
    }
}
