/*
 * Presents the controls described by a CAccessibleSource to Qt's accessibility layer and announces
 * their changes. A registry shared by the whole code maps each window to its source and to the
 * list last announced. Qt asks the factory for a window's interface, and that interface makes
 * child interfaces on demand; these hold only a role and a key and look their control up in the
 * source each time. Announcements take the other path: the source's current list is compared with
 * the stored one, events go out through the same child interfaces, and held-back text is told
 * later by a timer.
 */
#include "skin_accessible_qt.h"

#include "accessible_diff.h"
#include "accessible_source.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <map>
#include <memory>

namespace {

constexpr qint64 kTextPeriodMs = 1000;

// The source is borrowed and must outlive its registration. The announced list is the baseline for
// the next comparison, and sinceText stays invalid until the first announcement starts it.
struct WindowEntry {
    CAccessibleSource* source = nullptr;
    std::vector<AccessibleItem> announced;
    bool announcedOnce = false;
    QElapsedTimer sinceText;
    bool textTimerPending = false;
};

// The widget address serves only as a key. Map nodes do not move, so a pointer from EntryOf
// survives the registration of other windows, but not the erasure of its own entry.
std::map<const QWidget*, WindowEntry>& Entries() {
    static std::map<const QWidget*, WindowEntry> entries;
    return entries;
}

WindowEntry* EntryOf(const QWidget* window) {
    const auto it = Entries().find(window);
    return it != Entries().end() ? &it->second : nullptr;
}

// An unregistered window yields an empty list, so callers see a window without controls and need
// no check of their own.
std::vector<AccessibleItem> ItemsOf(const QWidget* window) {
    const WindowEntry* entry = EntryOf(window);
    return entry && entry->source ? entry->source->AccessibleItems()
                                  : std::vector<AccessibleItem>();
}

QAccessible::Role RoleOf(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::PushButton:
        return QAccessible::PushButton;
    case AccessibleRole::ProgressBar:
        return QAccessible::ProgressBar;
    case AccessibleRole::Pane:
        return QAccessible::Pane;
    case AccessibleRole::Label:
    default:
        return QAccessible::StaticText;
    }
}

class CSkinWindowAccessible;

// One control; it reads the control afresh on every question.
class CSkinItemAccessible : public QAccessibleInterface,
                            public QAccessibleValueInterface,
                            public QAccessibleActionInterface {
public:
    // Role and key together identify the control, so the interface stays tied to it when its
    // position in the source's list changes.
    CSkinItemAccessible(QWidget* window, AccessibleRole role, uint32_t key)
        : windowWidget(window), kind(role), key(key) {}

    // Turns false once the source no longer lists this role and key, though the interface itself
    // stays registered and may become valid again.
    bool isValid() const override { return Item().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return windowWidget ? windowWidget->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return windowWidget ? QAccessible::queryAccessibleInterface(windowWidget.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const std::optional<AccessibleItem> item = Item();
        if (!item) {
            return {};
        }
        if (t == QAccessible::Name) {
            return QString::fromStdU16String(item->name);
        }
        // Only progress bars have a value text: 42 reads as "42%".
        if (t == QAccessible::Value && item->role == AccessibleRole::ProgressBar) {
            return QStringLiteral("%1%").arg(item->value);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const std::optional<AccessibleItem> item = Item();
        if (!item || !windowWidget) {
            return {};
        }
        const QRect local(item->rect.x, item->rect.y, item->rect.width, item->rect.height);
        // The item's rectangle is relative to the window. Only its corner is mapped to the screen;
        // the size carries over unchanged.
        return QRect(windowWidget->mapToGlobal(local.topLeft()), local.size());
    }
    // Answered from the stored kind, so it holds even while the control is absent from the source.
    QAccessible::Role role() const override { return RoleOf(kind); }
    QAccessible::State state() const override {
        QAccessible::State state;
        const std::optional<AccessibleItem> item = Item();
        if (!item) {
            state.invalid = true;
            return state;
        }
        state.disabled = !item->enabled;
        state.focusable = item->role == AccessibleRole::PushButton && item->enabled;
        state.focused = item->focused;
        state.readOnly = item->role != AccessibleRole::PushButton;
        return state;
    }

    // Qt receives an untyped pointer and casts it back to the interface it asked for. Each base
    // has its own address within the object, so the static_cast to that base is needed before the
    // pointer is returned.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && kind == AccessibleRole::ProgressBar) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        if (type == QAccessible::ActionInterface && kind == AccessibleRole::PushButton) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    QVariant currentValue() const override {
        const std::optional<AccessibleItem> item = Item();
        return item ? QVariant(item->value) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {}
    // The range 0 to 100 matches the percent sign in the value text.
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !windowWidget) {
            return;
        }
        // Looked up at the time of the press, because the source may have been replaced or let go
        // since this interface was made.
        if (const WindowEntry* entry = EntryOf(windowWidget.data()); entry && entry->source) {
            entry->source->AccessiblePress(key);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Searches a freshly fetched list, so the match is returned as a copy; a pointer into that
    // list would dangle.
    std::optional<AccessibleItem> Item() const {
        if (!windowWidget) {
            return std::nullopt;
        }
        for (const AccessibleItem& item : ItemsOf(windowWidget.data())) {
            if (item.role == kind && item.key == key) {
                return item;
            }
        }
        return std::nullopt;
    }

    QPointer<QWidget> windowWidget;
    AccessibleRole kind;
    uint32_t key;
};

// The window: its title as its name, its visible controls as its children.
class CSkinWindowAccessible : public QAccessibleWidget {
public:
    explicit CSkinWindowAccessible(QWidget* window)
        : QAccessibleWidget(window, QAccessible::Window) {}
    // The children are registered with Qt, which owns them by id. Deleting them through that id
    // also removes them from Qt's registry.
    ~CSkinWindowAccessible() override {
        for (const auto& [control, id] : children) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return widget()->windowTitle();
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return static_cast<int>(ItemsOf(widget()).size()); }
    // The index is a position in the source's current order, the same order that childCount and
    // indexOfChild use.
    QAccessibleInterface* child(int index) const override {
        const std::vector<AccessibleItem> items = ItemsOf(widget());
        if (index < 0 || static_cast<size_t>(index) >= items.size()) {
            return nullptr;
        }
        return ChildFor(items[static_cast<size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<AccessibleItem> items = ItemsOf(widget());
        for (size_t i = 0; i < items.size(); ++i) {
            // Only controls that already have an interface can match; the others are passed over
            // without creating one.
            const auto it = children.find({static_cast<int>(items[i].role), items[i].key});
            if (it != children.end() && QAccessible::accessibleInterface(it->second) == child) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Qt asks in screen coordinates while the items are relative to the window. Where items
        // overlap, the first in the source's order wins.
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        for (const AccessibleItem& item : ItemsOf(widget())) {
            if (item.rect.Contains({local.x(), local.y()})) {
                return ChildFor(item);
            }
        }
        return nullptr;
    }

    // Makes at most one interface per role and key, so assistive technology keeps seeing the same
    // object for the same control. Entries stay after a control disappears, which lets a hide
    // event be sent for it and lets it return under its old identity.
    QAccessibleInterface* ChildFor(const AccessibleItem& item) const {
        const std::pair<int, uint32_t> control{static_cast<int>(item.role), item.key};
        const auto it = children.find(control);
        if (it != children.end()) {
            return QAccessible::accessibleInterface(it->second);
        }
        auto* made = new CSkinItemAccessible(widget(), item.role, item.key);
        children[control] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

private:
    // Mutable because the const queries of Qt's interface create children on first demand.
    mutable std::map<std::pair<int, uint32_t>, QAccessible::Id> children;
};

QAccessibleInterface* SkinWindowFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Returning null passes the object on to Qt's other factories, so unregistered widgets keep
    // their usual interface.
    if (!widget || !EntryOf(widget)) {
        return nullptr;
    }
    return new CSkinWindowAccessible(widget);
}

void SendEvent(QAccessibleInterface* item, QAccessible::Event type) {
    QAccessibleEvent event(item, type);
    QAccessible::updateAccessibility(&event);
}

} // namespace

void SetAccessibleSource(QWidget* window, CAccessibleSource* source) {
    // The static's initializer runs once, so the factory is installed a single time however many
    // windows are registered.
    static const bool installed = [] {
        QAccessible::installFactory(SkinWindowFactory);
        return true;
    }();
    (void)installed;
    if (!window) {
        return;
    }
    if (!source) {
        // The baseline goes with the entry: a window registered again starts with a silent first
        // announcement.
        Entries().erase(window);
        return;
    }
    // Must be read before the subscript below creates the entry. Replacing the source of a known
    // window keeps its baseline and adds no second handler.
    const bool fresh = Entries().find(window) == Entries().end();
    Entries()[window].source = source;
    if (fresh) {
        // The handler uses the address as a map key and never dereferences it, since the widget is
        // being destroyed by then.
        QObject::connect(window, &QObject::destroyed, [window] { Entries().erase(window); });
    }
}

void AnnounceAccessibleChanges(QWidget* window) {
    WindowEntry* entry = EntryOf(window);
    // While accessibility is inactive nothing is compared and the baseline stays as it was, so the
    // next active call covers the whole interval.
    if (!entry || !entry->source || !QAccessible::isActive()) {
        return;
    }
    // Text may go out if the clock never started or at least 1000 ms have passed since it was last
    // restarted.
    const bool textDue = !entry->sinceText.isValid() || entry->sinceText.elapsed() >= kTextPeriodMs;
    AccessibleDiff diff =
        DiffAccessibleItems(entry->announced, entry->source->AccessibleItems(), textDue);
    if (!entry->announcedOnce) {
        // The tree is read whole at first; nothing to tell.
        entry->announcedOnce = true;
        entry->announced = std::move(diff.announced);
        entry->sinceText.start();
        return;
    }
    // The cast relies on SkinWindowFactory having made this interface. Qt caches one interface per
    // object, so the window must be registered before anything first queries it.
    auto* windowAccessible =
        static_cast<CSkinWindowAccessible*>(QAccessible::queryAccessibleInterface(window));
    const std::vector<AccessibleItem> current = diff.announced;
    if (windowAccessible) {
        // Hidden indexes point into the previous list, all the others into the current one. The
        // stored baseline may therefore be replaced only after these events are sent.
        for (const size_t i : diff.hidden) {
            SendEvent(windowAccessible->ChildFor(entry->announced[i]), QAccessible::ObjectHide);
        }
        for (const size_t i : diff.shown) {
            SendEvent(windowAccessible->ChildFor(current[i]), QAccessible::ObjectShow);
        }
        for (const size_t i : diff.stateChanged) {
            QAccessible::State changed;
            // These flags name the states that may have changed, not their new values; the
            // listener reads those from state().
            changed.disabled = true;
            changed.focused = true;
            QAccessibleStateChangeEvent event(windowAccessible->ChildFor(current[i]), changed);
            QAccessible::updateAccessibility(&event);
        }
        if (diff.focused >= 0) {
            SendEvent(windowAccessible->ChildFor(current[static_cast<size_t>(diff.focused)]),
                      QAccessible::Focus);
        }
        for (const size_t i : diff.renamed) {
            SendEvent(windowAccessible->ChildFor(current[i]), QAccessible::NameChanged);
        }
        for (const size_t i : diff.revalued) {
            QAccessibleValueChangeEvent event(windowAccessible->ChildFor(current[i]),
                                              current[i].value);
            QAccessible::updateAccessibility(&event);
        }
    }
    // Only told names or values restart the clock, so showing, hiding or focus changes do not
    // delay the next text.
    if (!diff.renamed.empty() || !diff.revalued.empty()) {
        entry->sinceText.start();
    }
    entry->announced = std::move(diff.announced);
    // One timer per window is enough, as it compares everything afresh when it fires. If text last
    // went out 300 ms ago, it waits 700 ms; the lower bound of 0 covers a period that has just run
    // out.
    if (diff.textPending && !entry->textTimerPending) {
        entry->textTimerPending = true;
        const qint64 wait = std::max<qint64>(0, kTextPeriodMs - entry->sinceText.elapsed());
        QPointer<QWidget> guard(window);
        QTimer::singleShot(static_cast<int>(wait), window, [guard] {
            // The entry may have been erased while the timer ran, in which case nothing happens.
            // The flag is cleared first so that the call can arm a new timer.
            if (WindowEntry* pending = EntryOf(guard.data())) {
                pending->textTimerPending = false;
                AnnounceAccessibleChanges(guard.data());
            }
        });
    }
}
