/*
 * Gives the main window a window role through an accessibility factory, and rebuilds its list of
 * children on every query so that the radio buttons of its TRadioGroup appear as one group
 * interface standing where the first of them stood.
 */
#include "FormAccessible.h"

#include "GroupRadioButton.h"
#include "Vellum_Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
// The main window as a window, its log choice as one named group in the
// place of the group's first button.
class TFormAccessible : public QAccessibleWidget {
public:
    explicit TFormAccessible(TForm1* form) : QAccessibleWidget(form, QAccessible::Window) {}

    int childCount() const override { return int(Children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> children = Children();
        return index >= 0 && index < children.size() ? children[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A radio button of the group is not in the rebuilt list and gets -1; its own interface
        // reports the group as its parent.
        return int(Children().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    QList<QAccessibleInterface*> Children() const {
        const TRadioGroup* group = TRadioGroup::Of(widget());
        QList<QAccessibleInterface*> children;
        bool groupPlaced = false;
        // Example: children label, radio, radio, list become label, group, list, so childCount is
        // 3; with no TRadioGroup on the window the buttons stay as they are.
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            if (group && child && qobject_cast<TGroupRadioButton*>(child->object())) {
                if (!groupPlaced)
                    children.append(
                        QAccessible::queryAccessibleInterface(const_cast<TRadioGroup*>(group)));
                groupPlaced = true;
                continue;
            }
            children.append(child);
        }
        return children;
    }
};

QAccessibleInterface* FormInterface(const QString& className, QObject* object) {
    // Only this exact class name matches, which makes the static_cast below hold.
    if (className != QLatin1String(TForm1::staticMetaObject.className())) return nullptr;
    return new TFormAccessible(static_cast<TForm1*>(object));
}
}  // namespace

void InstallFormAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(FormInterface);
        return true;
    }();
    (void)installed;
}
