#pragma once
// Parts of a widget that it draws itself (the lamps of a picture, the cells of a text table) told to
// assistive technology as children of the widget: each with a role, a name, a description and its
// place. The widget keeps its own interface otherwise (focus, state, geometry).
//
// Install the factory once, after the QApplication exists; SetItems may be called at any time and
// as often as the parts change (children whose text changed are announced).

#include <QAccessible>
#include <QRect>
#include <QString>
#include <vector>

class QWidget;

namespace AccessibleItems {

struct Item {
    QString name;
    QString description;
    QRect rect; // in the widget's coordinates; empty: the whole widget
    QAccessible::Role role = QAccessible::StaticText;
    friend bool operator==(const Item&, const Item&) = default;
};

void InstallFactory();

// The widget's own role and name (and value, e.g. the whole text), and its parts.
void SetItems(QWidget* widget, QAccessible::Role role, const QString& name, std::vector<Item> items,
              const QString& value = {});
// The parts last set; empty for a widget without them.
std::vector<Item> Items(const QWidget* widget);

} // namespace AccessibleItems
