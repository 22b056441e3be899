/*
 * Runs a skinned window as a modal dialogue: it loads the pictures, creates the window and its
 * panes, and stays in a message loop until a quit code is posted. Specs describe the fixed layout,
 * and the items beside them, paired by index, hold pictures and changing state. Messages and
 * setters change that state and post KWM_NULL to get an idle pass; Render then composes a frame if
 * its inputs differ from the last one presented. Button clicks, keys and accessible presses all
 * end in the same posted KWM_COMMAND. DestroyWindow takes the window down, and the loop's quit
 * code becomes RunModal's result.
 */
#include "launcher_window.h"

#include "button_logic.h"
#include "cell_rect.h"
#include "frame_composer.h"
#include "message_loop.h"
#include "skin_image.h"

#include <algorithm>
#include <string>

namespace {

const std::u16string kWindowTitle = u"《Korvath》下载器";

std::u16string Decimal(int number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

// "%s_%d.PNG" in a buffer of 32 characters with its terminator.
std::u16string BackgroundName(const std::u16string& prefix, int variant) {
    const std::u16string name = prefix + u"_" + Decimal(variant) + u".PNG";
    // A longer name comes back empty, and the constructor then loads no background.
    return name.size() <= 31 ? name : std::u16string();
}

// The failure picture name is a format with the variant number as its only
// argument; only "%d" is filled in, nothing else of it is interpreted.
std::u16string FailImageName(const std::u16string& format, int variant) {
    std::u16string name = format;
    // Just the first "%d" is replaced; a name without one is used as it stands.
    const size_t at = name.find(u"%d");
    if (at != std::u16string::npos) {
        name.replace(at, 2, Decimal(variant));
    }
    return name;
}

// The top-left corner of a width x height rectangle centred on area's centre
// pixel (for an even size, the centre leans to the top left).
Point CentredIn(const Rect& area, int32_t width, int32_t height) {
    // The doubled sum is 64-bit so that large coordinates do not overflow. For an area at 0, 100
    // wide, the centre pixel is 99 / 2 = 49, and a rectangle 20 wide starts at 49 - 19 / 2 = 40.
    const int32_t centreX = static_cast<int32_t>((int64_t{area.x} * 2 + area.width - 1) / 2);
    const int32_t centreY = static_cast<int32_t>((int64_t{area.y} * 2 + area.height - 1) / 2);
    return {centreX - (width - 1) / 2, centreY - (height - 1) / 2};
}

} // namespace

// A background that cannot be loaded is not reported here; RunModal finds it missing and returns
// 2. The number in the name is one more than backgroundVariant.
CLauncherWindow::CLauncherWindow(const std::u16string& backgroundPrefix) {
    const std::u16string name = BackgroundName(backgroundPrefix, backgroundVariant + 1);
    if (!name.empty()) {
        background = LoadPngResource(name);
        if (background) {
            background2x = LoadPngResource2x(name, *background);
        }
    }
}

// The panes were created inside the window, so they go before it, in the same order as in
// DestroyWindow.
CLauncherWindow::~CLauncherWindow() {
    panes.clear();
    window.reset();
    destroyedWindow.reset();
}

WindowHandle CLauncherWindow::Window() const {
    return window ? window->Handle() : nullptr;
}

// Loads all buttons or none: one missing picture empties the list and makes RunModal give up. On
// success buttons[i] belongs to buttonSpecs[i], which the rest of the class relies on.
bool CLauncherWindow::LoadButtons() {
    buttons.clear();
    buttons.reserve(buttonSpecs.size());
    for (const ButtonSpec& spec : buttonSpecs) {
        ButtonItem item;
        item.image = LoadPngResource(static_cast<int>(spec.id & 0xFFFF));
        if (!item.image) {
            buttons.clear();
            return false;
        }
        // The 2x picture may be missing without failing the load; DeviceScale then stays at 1 for
        // the whole window.
        item.image2x = LoadPngResource2x(static_cast<int>(spec.id & 0xFFFF), *item.image);
        // The region of the Normal cell; it does not follow the button's look.
        const Rect cell =
            CellRect(item.image->Width(), item.image->Height(), spec.verticalStrip != 0, 0);
        item.hitRegion = RegionFromAlpha(*item.image, cell.width, cell.height);
        // From here on the region is in window pixels, so it can be compared with mouse points and
        // used for the accessible rectangle as it is.
        item.hitRegion.Translate(spec.x, spec.y);
        buttons.push_back(std::move(item));
    }
    return true;
}

// Follows the same all-or-none rule as LoadButtons, with the resource found by name instead of
// number.
bool CLauncherWindow::LoadProgressBars() {
    progressBars.clear();
    progressBars.reserve(progressSpecs.size());
    for (const ProgressSpec& spec : progressSpecs) {
        ProgressItem item;
        item.image = LoadPngResource(spec.resourceName);
        if (!item.image) {
            progressBars.clear();
            return false;
        }
        item.image2x = LoadPngResource2x(spec.resourceName, *item.image);
        progressBars.push_back(std::move(item));
    }
    return true;
}

// Blocks until the loop ends and returns its code, or 2 when a picture or the window is missing.
// The owner is disabled only after the window exists, so the early returns have nothing to undo.
int CLauncherWindow::RunModal(WindowHandle owner) {
    int result = 2;
    // Without its background the window has no size and no outline.
    if (!background || background->IsNull() || !LoadButtons() || !LoadProgressBars()) {
        return result;
    }
    std::unique_ptr<CMessageLoop> threadLoop;
    // A thread that already has a loop runs it again, nested; otherwise one is made here that
    // lasts until this call returns.
    if (!CMessageLoop::Current()) {
        threadLoop = std::make_unique<CMessageLoop>();
    }
    CMessageLoop* loop = CMessageLoop::Current();

    // A handle of a window that is gone is no owner.
    const WindowHandle ownerWindow = CSkinWindow::Exists(owner) ? owner : nullptr;
    window = CSkinWindow::Create(this, ownerWindow, kWindowTitle);
    // A new window has had nothing presented, so the record of an earlier run must not let Render
    // skip its first frame.
    presentedInputs.reset();
    if (!window) {
        return result;
    }
    if (ownerWindow) {
        CSkinWindow::SetEnabled(ownerWindow, false);
    }

    // The order matters: CentreWindow takes the window's size from the presented frame, so Render
    // has to come first, and the panes need the window's handle. Showing comes last, when content
    // and place are settled.
    StartFocus();
    Render();
    CreatePanes();
    CentreWindow(ownerWindow);
    OnInitWindow();
    // The owner's view may have changed the buttons, and the panes are there now.
    StartFocus();
    // OnInitWindow may have closed the window, so it is tested again before use.
    if (window) {
        window->Show();
        window->Activate();
        MoveKeyboard();
    }

    loop->AddIdleHandler(this);
    result = loop->Run();
    // Removed as soon as the loop ends, so that the loop, which may outlive this object, keeps no
    // pointer to it.
    loop->RemoveIdleHandler(this);

    // The owner takes input again before it is asked to come to the front.
    if (ownerWindow) {
        CSkinWindow::SetEnabled(ownerWindow, true);
        PostWindowMessage(ownerWindow, WM_BRING_TO_FRONT);
    }
    return result;
}

void CLauncherWindow::CreatePanes() {
    panes.clear();
    // Without a factory each slot stays empty and the window runs without panes.
    const PaneFactory factory = GetPaneFactory();
    for (const PaneSpec& spec : paneSpecs) {
        std::unique_ptr<CPane> pane = factory ? factory() : nullptr;
        if (pane &&
            !pane->CreatePane(Window(), FailImageName(spec.failImage, backgroundVariant + 1),
                              spec.url, {spec.x, spec.y})) {
            pane.reset();
        }
        // A pane that failed keeps its slot empty, so pane i stays spec i.
        panes.push_back(std::move(pane));
    }
}

// Centres over the owner if that is on screen, else in the work area, and then pushes the result
// back into the work area.
void CLauncherWindow::CentreWindow(WindowHandle owner) {
    const bool overOwner = owner && CSkinWindow::IsOnScreen(owner);
    const Rect area = CSkinWindow::WorkArea(overOwner ? owner : Window());
    // The presented frame is in device pixels; divided by its scale it gives window pixels, so
    // 1600 at scale 2 is 800.
    const int32_t width = window->PresentedFrame().Width() / window->PresentedScale();
    const int32_t height = window->PresentedFrame().Height() / window->PresentedScale();
    Point placed = CentredIn(overOwner ? CSkinWindow::ScreenFrame(owner) : area, width, height);
    if (!area.IsEmpty()) {
        // The left and top edges win because max is applied last: a window 1200 wide in an area at
        // 0, 1000 wide, gets min(placed.x, -200) and then 0, keeping its top-left corner visible.
        placed.x = std::max(area.x, std::min(placed.x, area.x + area.width - width));
        placed.y = std::max(area.y, std::min(placed.y, area.y + area.height - height));
    }
    window->Move(placed);
}

Point CLauncherWindow::FromScreen(intptr_t lParam) const {
    const Point screen{PointParamX(lParam), PointParamY(lParam)};
    // With no window left there is nothing to convert against, and the screen point is passed on
    // unchanged.
    return window ? window->ScreenToWindow(screen) : screen;
}

void CLauncherWindow::TrackHover(Point p) {
    CButtonLogic(buttons, pressedIndex).TrackHover(p);
    // Mouse moves do not arm the idle pass; the null message does.
    PostWindowMessage(Window(), KWM_NULL);
}

void CLauncherWindow::ReleaseCapture() {
    if (window) {
        window->ReleaseCapture();
    }
}

intptr_t CLauncherWindow::ProcessWindowMessage(uint32_t message, uintptr_t wParam,
                                               intptr_t lParam) {
    const Point point{PointParamX(lParam), PointParamY(lParam)};
    // Built anew for each message; what has to last between messages is kept in buttons and
    // pressedIndex.
    CButtonLogic logic(buttons, pressedIndex);
    switch (message) {
    case KWM_DESTROY:
        // EndRun clears quitOnDestroy first, so that its own code, and not this 2, ends the loop.
        if (quitOnDestroy) {
            PostLoopQuit(2);
        }
        return 0;
    case KWM_NCHITTEST:
        // This message and KWM_NCMOUSEMOVE carry screen coordinates, unlike the other mouse
        // messages here, whose point is used directly.
        return HitTestControls(buttons, progressSpecs, progressBars, FromScreen(lParam));
    case KWM_NCMOUSEMOVE:
        TrackHover(FromScreen(lParam));
        return 0;
    case KWM_MOUSEMOVE:
        TrackHover(point);
        return 0;
    case KWM_LBUTTONDOWN:
        // The capture brings the release to this window even if the mouse has left it by then.
        if (logic.Press(point) && window) {
            window->SetCapture();
        }
        return 0;
    case KWM_LBUTTONUP:
        if (pressedIndex != -1) {
            const std::optional<int> clicked = logic.Release(point);
            if (clicked && static_cast<size_t>(*clicked) < buttonSpecs.size()) {
                // Posted rather than sent, so the release is fully handled, capture included,
                // before the command runs; that command may close the window.
                PostWindowMessage(Window(), KWM_COMMAND,
                                  buttonSpecs[static_cast<size_t>(*clicked)].id);
            }
            ReleaseCapture();
        }
        return 0;
    case KWM_CAPTURECHANGED:
        // The capture went elsewhere during a press, so no release will come to end it.
        if (pressedIndex != -1) {
            logic.CancelPress();
            PostWindowMessage(Window(), KWM_NULL);
        }
        return 0;
    case KWM_CLOSE:
        DestroyWindow();
        return 0;
    case KWM_KEYDOWN:
        return OnKey(wParam, lParam) ? 1 : 0;
    case WM_PANE_CLICKED:
        // A click into a pane that is a stop gives it the focus.
        for (size_t i = 0; i < panes.size(); ++i) {
            // wParam is the address of the clicked pane. It is compared as a number and not
            // followed, so a message about a pane that is gone does not touch it.
            if (panes[i] && reinterpret_cast<uintptr_t>(panes[i].get()) == wParam &&
                focusRing.FocusPane(static_cast<int>(i))) {
                PostWindowMessage(Window(), KWM_NULL);
            }
        }
        return 0;
    default:
        return 0;
    }
}

// Ends a change made by one of the setters. They pass pressedIndex when the changed button is the
// one held down, and -1 otherwise; a held button then loses its press, so that the coming release
// does not count as a click on it.
void CLauncherWindow::OnChanged(int changedPressedIndex) {
    if (!window) {
        return;
    }
    if (changedPressedIndex != -1 && changedPressedIndex == pressedIndex) {
        ButtonItem& held = buttons[static_cast<size_t>(pressedIndex)];
        // Drop the pressed look with the press, or the button would keep it.
        if (held.state == ButtonState::Pressed) {
            CButtonLogic::SetButtonState(held, ButtonState::Normal);
        }
        // Cleared before the capture is released, so that a KWM_CAPTURECHANGED arising from that
        // finds no press to cancel.
        pressedIndex = -1;
        ReleaseCapture();
    }
    PostWindowMessage(Window(), KWM_NULL);
}

// Buttons are matched by id, and several may share one. Showing counts as a change just as hiding
// does, so either ends the press of a held button.
void CLauncherWindow::ShowButton(uint32_t id, bool show) {
    int changedPressed = -1;
    const size_t count = std::min(buttons.size(), buttonSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        if (buttonSpecs[i].id == id) {
            buttons[i].hidden = show ? 0 : 1;
            if (static_cast<int>(i) == pressedIndex) {
                changedPressed = pressedIndex;
            }
        }
    }
    OnChanged(changedPressed);
}

void CLauncherWindow::DisableButton(uint32_t id) {
    int changedPressed = -1;
    const size_t count = std::min(buttons.size(), buttonSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        if (buttonSpecs[i].id == id) {
            if (static_cast<int>(i) == pressedIndex) {
                changedPressed = pressedIndex;
            }
            // Set before OnChanged, which resets a held button to Normal only while it looks
            // Pressed; the Disabled state therefore survives.
            CButtonLogic::SetButtonState(buttons[i], ButtonState::Disabled);
        }
    }
    OnChanged(changedPressed);
}

void CLauncherWindow::EnableButton(uint32_t id) {
    const size_t count = std::min(buttons.size(), buttonSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        // An enabled button is left alone, as setting it to Normal would wipe its hover or pressed
        // look.
        if (buttonSpecs[i].id == id && buttons[i].state == ButtonState::Disabled) {
            CButtonLogic::SetButtonState(buttons[i], ButtonState::Normal);
        }
    }
    OnChanged(-1);
}

void CLauncherWindow::SetProgress(const std::u16string& name, int32_t percent) {
    const size_t count = std::min(progressBars.size(), progressSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        if (progressSpecs[i].resourceName == name) {
            // The value is stored as given. Drawing and AccessibleItems hold it to 0-100, so 130
            // shows as a full bar.
            progressBars[i].percent = percent;
        }
    }
    OnChanged(-1);
}

void CLauncherWindow::SetLabelText(uint32_t id, const std::u16string& text) {
    for (LabelSpec& label : labelSpecs) {
        if (label.id == id) {
            label.text = text;
        }
    }
    OnChanged(-1);
}

// The result points into this object's members, so it is meant for use at once and not for
// keeping; CaptureFrameInputs makes the copy that lasts.
FrameContent CLauncherWindow::Content(int32_t scale) const {
    FrameContent content;
    content.scale = scale;
    content.background = background.get();
    content.background2x = background2x.get();
    content.buttonSpecs = &buttonSpecs;
    content.buttons = &buttons;
    content.progressSpecs = &progressSpecs;
    content.progressBars = &progressBars;
    content.labels = &labelSpecs;
    content.focusRing = FocusRect();
    return content;
}

CFrame CLauncherWindow::ComposeFrame(int32_t scale) const {
    return ::ComposeFrame(Content(scale));
}

// Picks the frame's scale, 1 or 2: a ratio of 1.0 gives 1, while 1.25 and 3.0 both give 2 if each
// 2x picture is there.
int32_t CLauncherWindow::DeviceScale() const {
    // Above 1x the 2x set, filtered down by the window where the screen's ratio
    // lies between; without a full 2x set, the 1x frame as it is.
    if (!window || window->DevicePixelRatio() <= 1.0 || !Has2xPictures(Content(2))) {
        return 1;
    }
    return 2;
}

bool CLauncherWindow::Render() {
    if (!window) {
        return false;
    }
    // Every input, timer tick and posted message asks for an idle pass; most
    // change nothing on screen, and an unchanged frame would only cost this
    // process its composition and the display server a full upload.
    // After every change of a pass, so that the action buttons that trade
    // places keep the focus in their stop.
    KeepFocus();
    const int32_t scale = DeviceScale();
    // The record includes the scale, so a move to a screen that needs the other one composes again
    // although nothing else changed.
    FrameInputs inputs = CaptureFrameInputs(Content(scale));
    // An empty presentedInputs equals no record, so the first call of a run always presents.
    if (presentedInputs == inputs) {
        return true;
    }
    window->Present(ComposeFrame(scale), scale);
    presentedInputs = std::move(inputs);
    return true;
}

void CLauncherWindow::SetTimer(uintptr_t id, int ms) {
    if (window) {
        window->SetTimer(id, ms);
    }
}

void CLauncherWindow::KillTimer(uintptr_t id) {
    if (window) {
        window->KillTimer(id);
    }
}

// Takes the window down once; a second call finds it null and returns. KWM_DESTROY is sent, not
// posted, so it is handled while the window and panes still exist.
void CLauncherWindow::DestroyWindow() {
    if (!window) {
        return;
    }
    const WindowHandle destroyed = Window();
    window->ReleaseCapture();
    SendWindowMessage(destroyed, KWM_DESTROY);
    panes.clear();
    window->Dismiss();
    // The object is kept instead of freed, because the call may come from a message of this very
    // window, such as KWM_CLOSE, that has yet to return. Moving it also makes later calls see no
    // window.
    destroyedWindow = std::move(window);
}

// Null covers both an index out of range and a pane that could not be created.
CPane* CLauncherWindow::PaneAt(size_t index) const {
    return index < panes.size() ? panes[index].get() : nullptr;
}

// Ends the run with the given code. The flag has to be cleared before DestroyWindow, whose
// KWM_DESTROY would otherwise post 2 ahead of it.
void CLauncherWindow::EndRun(int code) {
    quitOnDestroy = false;
    DestroyWindow();
    PostLoopQuit(code);
}

void CLauncherWindow::BringToFront() {
    if (!window) {
        return;
    }
    window->Raise();
    window->Activate();
}

std::vector<bool> CLauncherWindow::PanesPresent() const {
    // Sized by the specs, not the panes, so before CreatePanes every entry is false and no pane
    // can take the focus.
    std::vector<bool> present(paneSpecs.size(), false);
    for (size_t i = 0; i < present.size(); ++i) {
        present[i] = PaneAt(i) != nullptr;
    }
    return present;
}

// Builds the ring and puts the focus on its first usable stop. RunModal calls it twice, since a
// pane stop becomes usable only once the panes exist.
void CLauncherWindow::StartFocus() {
    if (focusStops.empty()) {
        std::vector<FocusStop> stops;
        // Without configured stops each button is a stop of its own, in list order: three buttons
        // give {0}, {1} and {2}.
        for (size_t i = 0; i < buttonSpecs.size(); ++i) {
            stops.push_back({{i}, -1});
        }
        focusRing = CFocusRing(std::move(stops));
    } else if (focusRing.Stops() != focusStops) {
        focusRing = CFocusRing(focusStops);
    }
    focusRing.Start(0, buttons, PanesPresent());
}

void CLauncherWindow::KeepFocus() {
    // Read before Keep changes it. If a pane lost the focus, the keyboard has to follow to the new
    // stop.
    const int pane = focusRing.FocusedPane();
    if (focusRing.Keep(buttons, PanesPresent()) && pane >= 0) {
        MoveKeyboard();
    }
}

// Brings the real keyboard input to where the ring's focus is: into the focused pane, or back to
// the window itself for a button or no focus.
void CLauncherWindow::MoveKeyboard() {
    const int pane = focusRing.FocusedPane();
    if (pane >= 0) {
        if (CPane* focused = PaneAt(static_cast<size_t>(pane))) {
            focused->TakeKeyboard();
        }
    } else if (window) {
        window->Activate();
    }
}

// Returns whether the key was used. KeepFocus runs first because buttons may have been hidden or
// disabled since the last idle pass, and the key must act on a stop that is usable now.
bool CLauncherWindow::OnKey(uintptr_t key, intptr_t flags) {
    KeepFocus();
    switch (key) {
    case KVK_TAB: {
        focusShown = true;
        focusRing.Move((flags & KKEY_SHIFT) == 0, buttons, PanesPresent());
        // Also out of a pane that is no stop, such as a banner clicked into.
        MoveKeyboard();
        PostWindowMessage(Window(), KWM_NULL);
        return true;
    }
    case KVK_RETURN:
    case KVK_SPACE: {
        // A key typed into a page belongs to the page, not to a button.
        const std::optional<size_t> focused = focusRing.FocusedButton(buttons);
        // While the mouse holds a button down the key is refused too, so that one press does not
        // lead to two commands.
        if ((flags & KKEY_FROM_PANE) != 0 || !focused || *focused >= buttonSpecs.size() ||
            pressedIndex != -1) {
            return false;
        }
        focusShown = true;
        // The same command as a click.
        PostWindowMessage(Window(), KWM_COMMAND, buttonSpecs[*focused].id);
        return true;
    }
    default:
        return false;
    }
}

// Gives the outline in window pixels. Content passes it on and it becomes part of the captured
// inputs, so a moved focus is enough to make Render compose again.
std::optional<Rect> CLauncherWindow::FocusRect() const {
    // OnKey sets focusShown, so the ring stays away until the keyboard is used.
    if (!focusShown) {
        return std::nullopt;
    }
    const int pane = focusRing.FocusedPane();
    if (pane >= 0) {
        const CPane* focusedPane = PaneAt(static_cast<size_t>(pane));
        const Point size = focusedPane ? focusedPane->Size() : Point{};
        if (size.x <= 0 || size.y <= 0 || static_cast<size_t>(pane) >= paneSpecs.size()) {
            return std::nullopt;
        }
        // The pane covers its place; the ring lies around it on the window.
        const PaneSpec& spec = paneSpecs[static_cast<size_t>(pane)];
        return Rect{spec.x, spec.y, size.x, size.y};
    }
    const std::optional<size_t> focused = focusRing.FocusedButton(buttons);
    if (!focused || *focused >= buttonSpecs.size() || !buttons[*focused].image) {
        return std::nullopt;
    }
    const ButtonSpec& spec = buttonSpecs[*focused];
    const CPicture& image = *buttons[*focused].image;
    // The cell of state 0 is measured whatever the button's state, so the ring does not change
    // with its look.
    const Rect cell = CellRect(image.Width(), image.Height(), spec.verticalStrip != 0, 0);
    return Rect{spec.x, spec.y, cell.width, cell.height};
}

// Lists the visible parts for assistive technology: buttons, labels, bars, then panes. Keys count
// within one role, so a role and key together name an item.
std::vector<AccessibleItem> CLauncherWindow::AccessibleItems() const {
    std::vector<AccessibleItem> items;
    const std::optional<size_t> focused = focusRing.FocusedButton(buttons);
    const size_t count = std::min(buttons.size(), buttonSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        const ButtonItem& button = buttons[i];
        if (button.hidden) {
            continue;
        }
        const auto caption = buttonCaptions.find(buttonSpecs[i].id);
        AccessibleItem item;
        item.role = AccessibleRole::PushButton;
        // The key is the index in buttons, not the place in the result: with button 0 hidden, the
        // first item has key 1. AccessiblePress depends on this.
        item.key = static_cast<uint32_t>(i);
        item.name = caption != buttonCaptions.end() ? caption->second : std::u16string();
        item.rect = button.hitRegion.BoundingBox();
        item.enabled = button.state != ButtonState::Disabled;
        // An empty optional equals no index, so without a focused button each one reports false.
        item.focused = focused == i;
        items.push_back(std::move(item));
    }
    for (size_t i = 0; i < labelSpecs.size(); ++i) {
        const LabelSpec& label = labelSpecs[i];
        AccessibleItem item;
        item.role = AccessibleRole::Label;
        item.key = static_cast<uint32_t>(i);
        item.name = label.text;
        // The label stores its edges, which are turned into a width and height here.
        item.rect = {label.rect.left, label.rect.top, label.rect.right - label.rect.left,
                     label.rect.bottom - label.rect.top};
        items.push_back(std::move(item));
    }
    const size_t bars = std::min(progressBars.size(), progressSpecs.size());
    for (size_t i = 0; i < bars; ++i) {
        const CPicture* image = progressBars[i].image.get();
        AccessibleItem item;
        item.role = AccessibleRole::ProgressBar;
        item.key = static_cast<uint32_t>(i);
        item.rect = {progressSpecs[i].x, progressSpecs[i].y, image ? image->Width() : 0,
                     image ? image->Height() : 0};
        item.value = std::clamp(progressBars[i].percent, 0, 100);
        items.push_back(std::move(item));
    }
    for (size_t i = 0; i < paneSpecs.size(); ++i) {
        // A pane that failed to load is left out, but the others keep their spec's index as key.
        if (!PaneAt(i)) {
            continue;
        }
        AccessibleItem item;
        item.role = AccessibleRole::Pane;
        item.key = static_cast<uint32_t>(i);
        item.name = i < paneNames.size() ? paneNames[i] : std::u16string();
        const Point size = PaneAt(i)->Size();
        item.rect = {paneSpecs[i].x, paneSpecs[i].y, size.x, size.y};
        item.focused = focusRing.FocusedPane() == static_cast<int>(i);
        items.push_back(std::move(item));
    }
    return items;
}

void CLauncherWindow::AccessiblePress(uint32_t key) {
    // Checked again here, as the button may have been hidden or disabled after the caller got its
    // list; such a press is dropped.
    if (key < buttons.size() && key < buttonSpecs.size() && CFocusRing::TakesInput(buttons[key])) {
        PostWindowMessage(Window(), KWM_COMMAND, buttonSpecs[key].id);
    }
}
