/*
 * Checks that NoPrivateFolderMessage puts a fixed heading before the reasons it is given,
 * comparing the UTF-16 result as UTF-8.
 */
#include "private_folder_failure.h"

#include "text.h"

#include <gtest/gtest.h>

namespace {

TEST(NoPrivateFolderMessage, OneReasonToALine) {
    const std::string head = "找不到只属于当前用户的私有文件夹，下载器无法启动。\n\n";
    // A semicolon plus space becomes a newline, even at the very end; the one in "private;x" has
    // no space after it and stays.
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"$XDG_RUNTIME_DIR is not set", "$XDG_RUNTIME_DIR is not set"},
        {"a; b; c", "a\nb\nc"},
        {"/tmp/korvath-0 is not private;x; ", "/tmp/korvath-0 is not private;x\n"},
        {"/home/玩家/.cache cannot be created: 权限不够",
         "/home/玩家/.cache cannot be created: 权限不够"},
    };
    for (const auto& [why, lines] : rows) {
        EXPECT_EQ(Utf16ToUtf8(NoPrivateFolderMessage(why)), head + lines) << why;
    }
}

} // namespace
