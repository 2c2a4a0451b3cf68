#include "AccessibleCaptions.h"
#include "AccessibleNaming.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QVariant>

#include <utility>

namespace {
// A dynamic property of a caption: the controls it names.
constexpr char CaptionFor[] = "vellumCaptionFor";

using TControls = QList<QPointer<QWidget>>;
}  // namespace

Q_DECLARE_METATYPE(TControls)

namespace {

// A label that is a caption or is captioned: Qt's interface for labels knows
// only a label's buddy, one widget that takes the focus.
class TRelatedLabelAccessible : public QAccessibleWidget {
public:
    explicit TRelatedLabelAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        return AccessibleNameOr(*widget(), static_cast<QLabel*>(widget())->text());
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        if (match & QAccessible::Labelled) {
            for (const QPointer<QWidget>& control :
                 widget()->property(CaptionFor).value<TControls>())
                if (control)
                    found.append({QAccessible::queryAccessibleInterface(control.data()),
                                  QAccessible::Labelled});
        }
        return found + CaptionRelations(*widget(), match);
    }
};

QAccessibleInterface* RelatedLabelInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QLabel")) return nullptr;
    auto* label = qobject_cast<QLabel*>(object);
    if (!label || !(label->property(CaptionFor).isValid() || CaptionOf(*label))) return nullptr;
    return new TRelatedLabelAccessible(label);
}
// A label's text set while assistive technology listens makes Qt create
// and keep the standard interface at once; it is dropped, so that the next
// question gets this one.
void TakeRelatedInterface(QLabel& label) {
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(&label);
    if (cached && !dynamic_cast<TRelatedLabelAccessible*>(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}
}  // namespace

void RelateCaption(QLabel& caption, std::initializer_list<QWidget*> controls) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(RelatedLabelInterface);
        return true;
    }();
    (void)factoryInstalled;

    TControls related = caption.property(CaptionFor).value<TControls>();
    for (QWidget* control : controls) {
        related.append(control);
        SetCaptionOf(*control, caption);
        if (auto* label = qobject_cast<QLabel*>(control))
            TakeRelatedInterface(*label);
        else if (control->accessibleName().isEmpty())
            control->setAccessibleName(caption.text());
    }
    caption.setProperty(CaptionFor, QVariant::fromValue(related));
    TakeRelatedInterface(caption);
}
