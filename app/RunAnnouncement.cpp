/*
 * Gives a hidden one-pixel widget an accessible Notification interface whose name is its current
 * text. Announce hides it, replaces the text, reports a name change and shows it again; Withdraw
 * hides it and empties the text.
 */
#include "RunAnnouncement.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
class TRunAnnouncementAccessible : public QAccessibleWidget {
public:
    explicit TRunAnnouncementAccessible(TRunAnnouncement* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        // Read at every query, so the name is always the current text; other text kinds are empty.
        if (t == QAccessible::Name) return static_cast<TRunAnnouncement*>(widget())->Text();
        return {};
    }
};

QAccessibleInterface* RunAnnouncementInterface(const QString& className, QObject* object) {
    // Other class names get nullptr and fall to other factories.
    if (className != QLatin1String(TRunAnnouncement::staticMetaObject.className())) return nullptr;
    return new TRunAnnouncementAccessible(static_cast<TRunAnnouncement*>(object));
}
}  // namespace

TRunAnnouncement::TRunAnnouncement(QWidget* parent) : QWidget(parent) {
    // Installed once for all instances, before this widget's interface can first be queried.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(RunAnnouncementInterface);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("RunAnnouncement"));
    // Clicks pass through to the window, so the pixel never catches one.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // A corner pixel of the window, where no control lies.
    setGeometry(0, 0, 1, 1);
    hide();
}

void TRunAnnouncement::Announce(const QString& text) {
    // Appearing is what a screen reader speaks: an old one goes first.
    hide();
    FText = text;
    // The event is built only while assistive technology listens.
    if (QAccessible::isActive()) {
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
    show();
}

void TRunAnnouncement::Withdraw() {
    hide();
    // Cleared after hiding, so a query meanwhile finds an empty name.
    FText.clear();
}
