#include "launcher_window.h"

#include "button_logic.h"
#include "frame_composer.h"
#include "message_loop.h"
#include "skin_widget.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

const QString kWindowTitle = QStringLiteral("《Korvath》下载器");

// "%s_%d.PNG" in a buffer of 32 characters with its terminator.
QString BackgroundName(const QString& prefix, int variant) {
    const QString name = QStringLiteral("%1_%2.PNG").arg(prefix).arg(variant);
    return name.size() <= 31 ? name : QString();
}

// The failure picture name is a format with the variant number as its only
// argument; only "%d" is filled in, nothing else of it is interpreted.
QString FailImageName(const QString& format, int variant) {
    QString name = format;
    const qsizetype at = name.indexOf(QStringLiteral("%d"));
    if (at >= 0) {
        name.replace(at, 2, QString::number(variant));
    }
    return name;
}

} // namespace

CLauncherWindow::CLauncherWindow(const QString& backgroundPrefix) {
    const QString name = BackgroundName(backgroundPrefix, backgroundVariant + 1);
    if (!name.isEmpty()) {
        background = LoadPngResource(name);
    }
}

CLauncherWindow::~CLauncherWindow() {
    panes.clear();
    for (CSkinWidget* remaining : {window.data(), destroyedWindow.data()}) {
        if (remaining) {
            remaining->DetachHandler();
            delete remaining;
        }
    }
}

QWidget* CLauncherWindow::Window() const {
    return window.data();
}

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
        // The region of the Normal cell; it does not follow the button's look.
        const QRect cell = CellRect(item.image->size(), spec.verticalStrip != 0, 0);
        item.hitRegion = RegionFromAlpha(*item.image, cell.width(), cell.height());
        item.hitRegion.Translate(spec.x, spec.y);
        buttons.push_back(std::move(item));
    }
    return true;
}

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
        progressBars.push_back(std::move(item));
    }
    return true;
}

int CLauncherWindow::RunModal(QWidget* owner) {
    int result = 2;
    // Without its background the window has no size and no outline.
    if (!background || background->isNull() || !LoadButtons() || !LoadProgressBars()) {
        return result;
    }
    std::unique_ptr<CMessageLoop> threadLoop;
    if (!CMessageLoop::Current()) {
        threadLoop = std::make_unique<CMessageLoop>();
    }
    CMessageLoop* loop = CMessageLoop::Current();

    QPointer<QWidget> ownerWindow = owner ? owner->window() : nullptr;
    window = new CSkinWidget(this, ownerWindow != nullptr);
    presentedInputs.reset();
    window->setWindowTitle(kWindowTitle);
    if (!window->winId()) {
        delete window.data();
        return result;
    }
    if (ownerWindow) {
        // Owned, not a child: disabling the owner must not disable this window.
        if (window->windowHandle() && ownerWindow->winId() && ownerWindow->windowHandle()) {
            window->windowHandle()->setTransientParent(ownerWindow->windowHandle());
        }
        ownerWindow->setEnabled(false);
    }

    Render();
    CreatePanes();
    CentreWindow(ownerWindow);
    OnInitWindow();
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }

    loop->AddIdleHandler(this);
    result = loop->Run();
    loop->RemoveIdleHandler(this);

    if (ownerWindow) {
        ownerWindow->setEnabled(true);
        PostWindowMessage(ownerWindow, WM_BRING_TO_FRONT);
    }
    return result;
}

void CLauncherWindow::CreatePanes() {
    panes.clear();
    const PaneFactory factory = GetPaneFactory();
    const QPoint origin = window->geometry().topLeft();
    for (const PaneSpec& spec : paneSpecs) {
        std::unique_ptr<CPane> pane = factory ? factory() : nullptr;
        if (pane && !pane->CreatePane(window, FailImageName(spec.failImage, backgroundVariant + 1),
                                      spec.url, origin.x() + spec.x, origin.y() + spec.y)) {
            pane.reset();
        }
        // A pane that failed keeps its slot empty, so pane i stays spec i.
        panes.push_back(std::move(pane));
    }
}

void CLauncherWindow::CentreWindow(QWidget* owner) {
    const bool overOwner = owner && owner->isVisible() && !owner->isMinimized();
    QScreen* screen = overOwner ? owner->screen() : window->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen ? screen->availableGeometry() : QRect();
    QRect placed(QPoint(0, 0), window->size());
    placed.moveCenter(overOwner ? owner->frameGeometry().center() : area.center());
    if (area.isValid()) {
        placed.moveLeft(
            std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
        placed.moveTop(
            std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
    }
    window->move(placed.topLeft());
    // A hidden widget reports its move only when shown; the panes follow now.
    SendWindowMessage(window, WM_MOVE, 0, MakePointParam(placed.left(), placed.top()));
}

void CLauncherWindow::MovePanes(QPoint windowTopLeft) {
    const size_t count = std::min(panes.size(), paneSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        QWidget* paneWindow = panes[i] ? panes[i]->Window() : nullptr;
        if (paneWindow) {
            paneWindow->move(windowTopLeft + QPoint(paneSpecs[i].x, paneSpecs[i].y));
            paneWindow->update();
        }
    }
}

QPoint CLauncherWindow::FromScreen(intptr_t lParam) const {
    const QPoint global(PointParamX(lParam), PointParamY(lParam));
    return window ? window->mapFromGlobal(global) : global;
}

void CLauncherWindow::TrackHover(QPoint p) {
    CButtonLogic(buttons, pressedIndex).TrackHover(p);
    // Mouse moves do not arm the idle pass; the null message does.
    PostWindowMessage(window, WM_NULL);
}

void CLauncherWindow::ReleaseCapture() {
    if (window) {
        window->ReleaseCapture();
    }
}

intptr_t CLauncherWindow::ProcessWindowMessage(uint32_t message, uintptr_t, intptr_t lParam) {
    const QPoint point(PointParamX(lParam), PointParamY(lParam));
    CButtonLogic logic(buttons, pressedIndex);
    switch (message) {
    case WM_DESTROY:
        if (quitOnDestroy) {
            PostQuitMessage(2);
        }
        return 0;
    case WM_MOVE:
        MovePanes(point);
        return 0;
    case WM_NCHITTEST:
        return HitTestControls(buttons, progressSpecs, progressBars, FromScreen(lParam));
    case WM_NCMOUSEMOVE:
        TrackHover(FromScreen(lParam));
        return 0;
    case WM_MOUSEMOVE:
        TrackHover(point);
        return 0;
    case WM_LBUTTONDOWN:
        if (logic.Press(point) && window) {
            window->SetCapture();
        }
        return 0;
    case WM_LBUTTONUP:
        if (pressedIndex != -1) {
            const std::optional<int> clicked = logic.Release(point);
            if (clicked && static_cast<size_t>(*clicked) < buttonSpecs.size()) {
                PostWindowMessage(window, WM_COMMAND,
                                  buttonSpecs[static_cast<size_t>(*clicked)].id);
            }
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (pressedIndex != -1) {
            logic.CancelPress();
            PostWindowMessage(window, WM_NULL);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    default:
        return 0;
    }
}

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
        pressedIndex = -1;
        ReleaseCapture();
    }
    PostWindowMessage(window, WM_NULL);
}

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
            CButtonLogic::SetButtonState(buttons[i], ButtonState::Disabled);
        }
    }
    OnChanged(changedPressed);
}

void CLauncherWindow::SetProgress(const QString& name, int32_t percent) {
    const size_t count = std::min(progressBars.size(), progressSpecs.size());
    for (size_t i = 0; i < count; ++i) {
        if (progressSpecs[i].resourceName == name) {
            progressBars[i].percent = percent;
        }
    }
    OnChanged(-1);
}

void CLauncherWindow::SetLabelText(uint32_t id, const QString& text) {
    for (LabelSpec& label : labelSpecs) {
        if (label.id == id) {
            label.text = text;
        }
    }
    OnChanged(-1);
}

FrameContent CLauncherWindow::Content() const {
    FrameContent content;
    content.background = background.get();
    content.buttonSpecs = &buttonSpecs;
    content.buttons = &buttons;
    content.progressSpecs = &progressSpecs;
    content.progressBars = &progressBars;
    content.labels = &labelSpecs;
    return content;
}

QImage CLauncherWindow::ComposeFrame() const {
    return ::ComposeFrame(Content());
}

bool CLauncherWindow::Render() {
    if (!window) {
        return false;
    }
    // Every input, timer tick and posted message asks for an idle pass; most
    // change nothing on screen, and an unchanged frame would only cost this
    // process its composition and the display server a full upload.
    FrameInputs inputs = CaptureFrameInputs(Content());
    if (presentedInputs == inputs) {
        return true;
    }
    window->Present(ComposeFrame());
    presentedInputs = std::move(inputs);
    return true;
}

void CLauncherWindow::SetTimer(uintptr_t id, int ms) {
    if (window) {
        window->SetWindowTimer(id, ms);
    }
}

void CLauncherWindow::KillTimer(uintptr_t id) {
    if (window) {
        window->KillWindowTimer(id);
    }
}

void CLauncherWindow::DestroyWindow() {
    if (!window) {
        return;
    }
    CSkinWidget* destroyed = window;
    destroyed->ReleaseCapture();
    SendWindowMessage(destroyed, WM_DESTROY);
    panes.clear();
    destroyed->DetachHandler();
    destroyed->hide();
    window = nullptr;
    destroyedWindow = destroyed;
    // It may be inside one of its own event handlers right now.
    destroyed->deleteLater();
}

CPane* CLauncherWindow::PaneAt(size_t index) const {
    return index < panes.size() ? panes[index].get() : nullptr;
}

void CLauncherWindow::EndRun(int code) {
    quitOnDestroy = false;
    DestroyWindow();
    PostQuitMessage(code);
}

void CLauncherWindow::BringToFront() {
    QWidget* shown = Window();
    if (!shown) {
        return;
    }
    if (shown->isMinimized()) {
        shown->showNormal();
    }
    shown->show();
    shown->raise();
    // The panes float over the window; without a window manager that keeps
    // owned windows above their owner, raising it alone would cover them.
    for (const std::unique_ptr<CPane>& pane : panes) {
        if (pane && pane->Window()) {
            pane->Window()->raise();
        }
    }
    shown->activateWindow();
}
