/*
 * Keeps, per control, a guarded pointer to its naming label as a dynamic property: SetCaptionOf
 * stores it, CaptionOf reads it back, and CaptionRelations offers it as a Label relation to an
 * accessible interface.
 */
#include "AccessibleNaming.h"

#include <QLabel>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {
// A dynamic property of the control; a guarded pointer, since the caption,
// a sibling, may be destroyed before it.
constexpr char CaptionProperty[] = "vellumCaption";
using TCaption = QPointer<QLabel>;
}  // namespace

// Lets QVariant hold the guarded pointer stored in the property.
Q_DECLARE_METATYPE(TCaption)

QString AccessibleNameOr(const QWidget& control, const QString& own) {
    const QString name = control.accessibleName();
    return name.isEmpty() ? own : name;
}

void SetCaptionOf(QWidget& control, QLabel& caption) {
    control.setProperty(CaptionProperty, QVariant::fromValue(TCaption(&caption)));
}

QLabel* CaptionOf(const QWidget& control) {
    // An unset property gives a default, null pointer; a destroyed caption also reads as null.
    return control.property(CaptionProperty).value<TCaption>().data();
}

QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> CaptionRelations(
    const QWidget& control, QAccessible::Relation match) {
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> found;
    // Relation is a flag set, so only a match that includes the Label bit gets the caption.
    if (!(match & QAccessible::Label)) return found;
    if (QLabel* caption = CaptionOf(control))
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(caption))
            found.append({iface, QAccessible::Label});
    return found;
}
