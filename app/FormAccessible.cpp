#include "FormAccessible.h"

#include "Vellum_Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
QAccessibleInterface* FormInterface(const QString& className, QObject* object) {
    if (className != QLatin1String(TForm1::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(static_cast<TForm1*>(object), QAccessible::Window);
}
}  // namespace

void InstallFormAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(FormInterface);
        return true;
    }();
    (void)installed;
}
