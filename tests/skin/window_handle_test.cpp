// Window handles on Qt: they name a live window only, are never reused, and
// posting to one works from any thread and drops what a gone window would get.
#include "message_loop.h"
#include "window_message_qt.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

class CRecorder final : public CWindowMessageHandler {
public:
    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t) override {
        received.push_back({message, wParam});
        return static_cast<intptr_t>(wParam) + 1;
    }
    std::vector<std::pair<uint32_t, uintptr_t>> received;
};

} // namespace

TEST(WindowHandle, NamesItsWidgetUntilItGoes) {
    CRecorder recorder;
    auto widget = std::make_unique<CMessageWidget>(&recorder);
    const WindowHandle handle = widget->Handle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WidgetFromHandle(handle), widget.get());
    auto* child = new QWidget(widget.get()); // the widget's, deleted with it
    EXPECT_EQ(HandleFromWidget(child), handle) << "a child answers with its window's handle";
    EXPECT_EQ(HandleFromWidget(nullptr), nullptr);

    EXPECT_EQ(SendWindowMessage(handle, KWM_USER, 41), 42);
    PostWindowMessage(handle, KWM_USER + 1, 7);
    // Posted for a widget that goes before the message is delivered.
    PostWindowMessage(handle, KWM_USER + 2, 8);
    QCoreApplication::sendPostedEvents();
    PostWindowMessage(handle, KWM_USER + 3, 9);
    widget.reset();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(WidgetFromHandle(handle), nullptr);
    EXPECT_EQ(SendWindowMessage(handle, KWM_USER, 1), 0);
    PostWindowMessage(handle, KWM_USER + 4);
    QCoreApplication::sendPostedEvents();
    const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {KWM_USER, 41}, {KWM_USER + 1, 7}, {KWM_USER + 2, 8}};
    EXPECT_EQ(recorder.received, expected);

    // A new window never gets the handle of a gone one.
    CMessageWidget next(&recorder);
    EXPECT_NE(next.Handle(), handle);
    EXPECT_EQ(WidgetFromHandle(handle), nullptr);
}

TEST(WindowHandle, PostsFromOtherThreadsArriveInOrder) {
    CRecorder recorder;
    CMessageWidget widget(&recorder);
    const WindowHandle handle = widget.Handle();
    std::thread poster([handle] {
        for (uintptr_t i = 0; i < 100; ++i) {
            PostWindowMessage(handle, KWM_USER, i);
        }
    });
    poster.join();
    bool ranHere = false;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::thread([&ranHere, uiThread] {
        PostToUserInterface(
            [&ranHere, uiThread] { ranHere = std::this_thread::get_id() == uiThread; });
    }).join();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(recorder.received.size(), 100u);
    for (uintptr_t i = 0; i < 100; ++i) {
        EXPECT_EQ(recorder.received[i].second, i);
    }
    EXPECT_TRUE(ranHere) << "the task runs on the user-interface thread";
}
