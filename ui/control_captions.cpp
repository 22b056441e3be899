/*
 * Fixed lookup tables of spoken names, button captions keyed by control id and pane names ordered
 * by pane index; each call builds a new container.
 */
#include "control_captions.h"

std::map<uint32_t, std::u16string> MainWindowCaptions() {
    return {
        {101, u"关闭"},     {102, u"更改目录"}, {103, u"开始下载"},
        {107, u"暂停下载"}, {108, u"继续下载"}, {109, u"开始安装"},
    };
}

std::map<uint32_t, std::u16string> PathDialogCaptions() {
    return {{101, u"关闭"}, {104, u"取消"}, {105, u"确定"}, {106, u"浏览"}};
}

std::vector<std::u16string> MainWindowPaneNames() {
    return {u"保存目录", u"新闻"};
}

std::vector<std::u16string> PathDialogPaneNames() {
    return {u"保存目录"};
}
