/*
 * Presents the parts of a self-drawn widget to assistive technology as its accessible children.
 * SetItems puts the parts in a store object parented to the widget, and the presence of that store
 * makes Factory answer with a CItemsWidget instead of the toolkit's interface. The interfaces keep
 * no copy of the texts but look the store up at each question, so replacing its contents changes
 * the answers at once. SetItems fills the store before it sends events, since a listener may read
 * back while it is being told.
 */
#include "Controls/AccessibleItems.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace AccessibleItems {

namespace {

const char* const kStoreName = "qmd416AccessibleItems";

// The parts, kept beside the widget as a child object so that they go with it.
class CItemStore : public QObject {
public:
    explicit CItemStore(QWidget* pWidget) : QObject(pWidget) { setObjectName(QLatin1String(kStoreName)); }
    QAccessible::Role role = QAccessible::Client;
    QString name;
    QString value;
    std::vector<Item> items;
};

// CItemStore declares no meta-object of its own, so the type given to findChild matches any
// QObject and the object name alone picks the store: that name must stay unique among the widget's
// direct children. Leaving out deeper levels keeps a nested widget's store from being taken for
// its parent's.
CItemStore* StoreOf(const QObject* pObject) {
    return pObject != nullptr
               ? pObject->findChild<CItemStore*>(QLatin1String(kStoreName), Qt::FindDirectChildrenOnly)
               : nullptr;
}

// One part: no object of its own, answered from the store of its widget.
class CItemInterface : public QAccessibleInterface {
public:
    CItemInterface(QWidget* pWidget, int nIndex) : m_pWidget(pWidget), m_nIndex(nIndex) {}

    // Validity follows the list: after it shrinks from five parts to three, interfaces 3 and 4
    // turn invalid, and they answer again if it grows back.
    bool isValid() const override { return Current() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        const QAccessibleInterface* pParent = parent();
        return pParent != nullptr ? pParent->window() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_pWidget != nullptr ? QAccessible::queryAccessibleInterface(m_pWidget.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const Item* pItem = Current();
        if (pItem == nullptr) {
            return {};
        }
        switch (t) {
        case QAccessible::Name:
            return pItem->name;
        case QAccessible::Description:
            return pItem->description;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const Item* pItem = Current();
        if (pItem == nullptr || m_pWidget == nullptr) {
            return {};
        }
        const QRect local = pItem->rect.isEmpty() ? m_pWidget->rect() : pItem->rect;
        return QRect(m_pWidget->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        const Item* pItem = Current();
        return pItem != nullptr ? pItem->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (m_pWidget == nullptr || !m_pWidget->isVisible()) {
            s.invisible = true;
        }
        return s;
    }

private:
    // Looked up anew at each call because SetItems replaces the vector; the pointer must not be
    // held across such a call. Null covers a deleted widget, a missing store and an index past the
    // end. m_nIndex is not negative, as child() numbers the parts from the size of m_ids.
    const Item* Current() const {
        const CItemStore* pStore = StoreOf(m_pWidget.data());
        if (pStore == nullptr || m_nIndex >= static_cast<int>(pStore->items.size())) {
            return nullptr;
        }
        return &pStore->items[static_cast<std::size_t>(m_nIndex)];
    }

    QPointer<QWidget> m_pWidget;
    int m_nIndex;
};

// The widget: its own role and name, its parts as its children. The parts' interfaces are made
// when first asked for, one per place, and belong to the accessibility cache (which deletes them
// at the end): once their widget has gone they are no longer valid.
class CItemsWidget : public QAccessibleWidget {
public:
    explicit CItemsWidget(QWidget* pWidget) : QAccessibleWidget(pWidget) {}

    QAccessible::Role role() const override {
        const CItemStore* pStore = StoreOf(object());
        return pStore != nullptr ? pStore->role : QAccessibleWidget::role();
    }
    QString text(QAccessible::Text t) const override {
        const CItemStore* pStore = StoreOf(object());
        // An accessible name set on the widget itself takes precedence over the stored one.
        if (pStore != nullptr && t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return pStore->name;
        }
        if (pStore != nullptr && t == QAccessible::Value) {
            return pStore->value;
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override {
        const CItemStore* pStore = StoreOf(object());
        return pStore != nullptr ? static_cast<int>(pStore->items.size()) : 0;
    }
    QAccessibleInterface* child(int nIndex) const override {
        if (nIndex < 0 || nIndex >= childCount()) {
            return nullptr;
        }
        // Filled in order without gaps so that m_ids[i] stands for part i: a first request for
        // part 2 registers 0, 1 and 2. Ids stay when the list shrinks and serve again when it
        // grows.
        while (static_cast<int>(m_ids.size()) <= nIndex) {
            auto* pItem = new CItemInterface(widget(), static_cast<int>(m_ids.size()));
            m_ids.push_back(QAccessible::registerAccessibleInterface(pItem));
        }
        return QAccessible::accessibleInterface(m_ids[static_cast<std::size_t>(nIndex)]);
    }
    // Compares with the interfaces child() has registered so far and makes none, so a part not yet
    // asked for is not found.
    int indexOfChild(const QAccessibleInterface* pChild) const override {
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            if (QAccessible::accessibleInterface(m_ids[i]) == pChild) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Takes screen coordinates, as rect() gives them. The first hit in list order wins, so a part
    // with an empty rectangle, which covers the whole widget, hides those after it.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* pChild = child(i);
            if (pChild != nullptr && pChild->rect().contains(x, y)) {
                return pChild;
            }
        }
        return nullptr;
    }
    // Kept so that each announcement names the same child.
    QAccessibleInterface* Announce(int nIndex) const { return child(nIndex); }

private:
    mutable std::vector<QAccessible::Id> m_ids;
};

// Null leaves the object to other factories or the toolkit. The isWidgetType test is what makes
// the static_cast valid.
QAccessibleInterface* Factory(const QString&, QObject* pObject) {
    if (pObject != nullptr && pObject->isWidgetType() && StoreOf(pObject) != nullptr) {
        return new CItemsWidget(static_cast<QWidget*>(pObject));
    }
    return nullptr;
}

} // namespace

void InstallFactory() {
    static bool s_bInstalled = false;
    if (!s_bInstalled) {
        QAccessible::installFactory(Factory);
        s_bInstalled = true;
    }
}

void SetItems(QWidget* widget, QAccessible::Role role, const QString& name, std::vector<Item> items,
              const QString& value) {
    if (widget == nullptr) {
        return;
    }
    InstallFactory();
    CItemStore* pStore = StoreOf(widget);
    if (pStore == nullptr) {
        pStore = new CItemStore(widget);
        // An interface made for the widget before it had parts is the toolkit's own: made again.
        QAccessibleInterface* pOld = QAccessible::queryAccessibleInterface(widget);
        // The store exists by now, so with nothing cached the query has just gone through Factory
        // and the cast succeeds. An interface cached earlier fails it and is dropped, and the next
        // query makes the right kind.
        if (pOld != nullptr && dynamic_cast<CItemsWidget*>(pOld) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(pOld));
        }
    }
    // The old parts and the change flags are taken before the store is overwritten, as the events
    // below depend on them.
    const std::vector<Item> previous = std::move(pStore->items);
    const bool bNameChanged = pStore->name != name;
    const bool bValueChanged = pStore->value != value;
    pStore->role = role;
    pStore->name = name;
    pStore->value = value;
    pStore->items = std::move(items);
    if (!QAccessible::isActive()) {
        return;
    }
    auto* pIface = dynamic_cast<CItemsWidget*>(QAccessible::queryAccessibleInterface(widget));
    if (pIface == nullptr) {
        return;
    }
    if (bNameChanged) {
        QAccessibleEvent event(pIface, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (bValueChanged) {
        QAccessibleValueChangeEvent event(pIface, value);
        QAccessible::updateAccessibility(&event);
    }
    // A different count is told as one reorder without single name changes: going from three parts
    // to four sends ObjectReorder and stops.
    if (previous.size() != pStore->items.size()) {
        QAccessibleEvent event(pIface, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
        return;
    }
    // Equal sizes make one index good for both lists. Names alone are compared; a new description,
    // role or place is stored and given when asked for.
    for (std::size_t i = 0; i < previous.size(); ++i) {
        if (previous[i].name != pStore->items[i].name) {
            QAccessibleEvent event(pIface->Announce(static_cast<int>(i)), QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

std::vector<Item> Items(const QWidget* widget) {
    const CItemStore* pStore = StoreOf(widget);
    return pStore != nullptr ? pStore->items : std::vector<Item>{};
}

} // namespace AccessibleItems
