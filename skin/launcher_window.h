#pragma once

#include "accessible_source.h"
#include "focus_ring.h"
#include "frame.h"
#include "frame_inputs.h"
#include "idle_handler.h"
#include "pane_hook.h"
#include "skin_tables.h"
#include "skin_window.h"
#include "window_handle.h"
#include "window_message.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The base of every skinned window. A derived window fills the four control
// tables in its constructor; RunModal loads the controls, creates the window
// and runs it until its loop ends. Derived windows handle their messages first
// and pass the rest to this class's ProcessWindowMessage.
class CLauncherWindow : public CWindowMessageHandler,
                        public CIdleHandler,
                        public CAccessibleSource {
public:
    explicit CLauncherWindow(const std::u16string& backgroundPrefix);
    virtual ~CLauncherWindow();
    CLauncherWindow(const CLauncherWindow&) = delete;
    CLauncherWindow& operator=(const CLauncherWindow&) = delete;

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The loop's exit code; 2 when the window cannot be loaded or created.
    // owner (may be null) takes no input during the run and is sent
    // WM_BRING_TO_FRONT after it.
    int RunModal(WindowHandle owner);
    template <typename T> int RunModal(T* notAHandle) = delete;

    void ShowButton(uint32_t id, bool show);
    void DisableButton(uint32_t id);
    // A disabled button takes clicks again, in its normal look.
    void EnableButton(uint32_t id);
    void SetProgress(const std::u16string& name, int32_t percent);
    void SetLabelText(uint32_t id, const std::u16string& text);

    // Composes the frame and hands it to the window, unless the window already
    // shows exactly that frame; the idle handler.
    bool Render();
    bool OnIdle() override { return Render(); }
    // The frame as it would be presented at scale device pixels per window
    // pixel (1, or 2 with the 2x pictures).
    CFrame ComposeFrame(int32_t scale = 1) const;
    // The scale the window's frames are composed at on its screen now.
    int32_t DeviceScale() const;

    // KWM_TIMER with wParam id to this window every ms milliseconds.
    void SetTimer(uintptr_t id, int ms);
    void KillTimer(uintptr_t id);

    // Destroys the window: sends KWM_DESTROY, closes the panes, then the window goes.
    void DestroyWindow();
    // Ends the run with code: the window is destroyed without the destroy's own quit code 2.
    void EndRun(int code);
    // Restores the window if minimised, shows it and raises it above the
    // others, its panes above it.
    void BringToFront();

    // The window, null before creation and after destruction.
    WindowHandle Window() const;
    CSkinWindow* PlatformWindow() const { return window.get(); }

    const std::vector<ButtonItem>& Buttons() const { return buttons; }
    // Pane i of paneSpecs while the window runs, or nullptr (left out or not made).
    CPane* PaneAt(size_t index) const;
    const std::vector<ProgressItem>& ProgressBars() const { return progressBars; }
    const CPicture* Background() const { return background.get(); }

    bool quitOnDestroy = true;
    int pressedIndex = -1;
    int backgroundVariant = 0;

    std::vector<ButtonSpec> buttonSpecs;
    std::vector<PaneSpec> paneSpecs;
    std::vector<ProgressSpec> progressSpecs;
    std::vector<LabelSpec> labelSpecs;

    // The keyboard's order over the controls; empty gives one stop per
    // button in list order. Focus starts on the first usable stop.
    std::vector<FocusStop> focusStops;
    // What assistive technology calls the buttons (by id) and the panes (by index).
    std::map<uint32_t, std::u16string> buttonCaptions;
    std::vector<std::u16string> paneNames;

    const CFocusRing& FocusRing() const { return focusRing; }
    // Whether the ring is drawn: from the first key that moves or uses the focus on.
    bool FocusShown() const { return focusShown; }

    std::vector<AccessibleItem> AccessibleItems() const override;
    void AccessiblePress(uint32_t key) override;

protected:
    // Called once the window exists, its controls are loaded and it is
    // centred, just before it is shown.
    virtual void OnInitWindow() {}

    // The controls of a run; false when a picture is missing.
    bool LoadButtons();
    bool LoadProgressBars();

private:
    void CreatePanes();
    void CentreWindow(WindowHandle owner);
    void OnChanged(int changedPressedIndex);
    void ReleaseCapture();
    Point FromScreen(intptr_t lParam) const;
    void TrackHover(Point p);
    FrameContent Content(int32_t scale = 1) const;
    // Tab, Shift+Tab, Enter and Space; true when the key was used.
    bool OnKey(uintptr_t key, intptr_t flags);
    void StartFocus();
    void KeepFocus();
    std::vector<bool> PanesPresent() const;
    // Hands the keyboard to the focused pane, or back to the window.
    void MoveKeyboard();
    std::optional<Rect> FocusRect() const;

    std::unique_ptr<CSkinWindow> window;
    // Dismissed: gone once its handlers have returned, or with this object at the latest.
    std::unique_ptr<CSkinWindow> destroyedWindow;
    std::vector<ButtonItem> buttons;
    std::vector<std::unique_ptr<CPane>> panes;
    std::vector<ProgressItem> progressBars;
    std::unique_ptr<CPicture> background;
    std::unique_ptr<CPicture> background2x;
    // What the window's presented frame was composed from; none before the first.
    std::optional<FrameInputs> presentedInputs;
    CFocusRing focusRing;
    bool focusShown = false;
};
