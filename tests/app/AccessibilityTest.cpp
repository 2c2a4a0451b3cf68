// The window as a screen reader meets it, through Qt's accessibility
// interfaces: what each control is called and what it is, which label names
// which control, and the events that tell of a change, recorded while a user
// clicks and types.
#include "FormFixture.h"
#include "FolderTree.h"
#include "ListBox.h"
#include "TreeInput.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <private/qguiapplication_p.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
struct TRecorded {
    QAccessible::Event Type;
    QObject* Object;
    int Child;
    QAccessible::State Changed;  // for state changes
};
std::vector<TRecorded> Recorded;

void Record(QAccessibleEvent* event) {
    QAccessible::State changed;
    if (event->type() == QAccessible::StateChanged)
        changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    Recorded.push_back({event->type(), event->object(), event->child(), changed});
}

QAccessibleInterface* Interface(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}
std::string Name(QAccessibleInterface* iface) {
    return iface ? iface->text(QAccessible::Name).toStdString() : "(no interface)";
}
std::vector<QObject*> Related(QObject* object, QAccessible::Relation relation) {
    std::vector<QObject*> objects;
    for (const auto& [other, kind] : Interface(object)->relations(relation))
        if (kind & relation) objects.push_back(other->object());
    return objects;
}
bool Contains(const std::vector<QObject*>& objects, QObject* object) {
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}
}  // namespace

// Assistive technology listens for the whole test: Qt sends its events only
// then, and the offscreen platform has no bridge that would switch it on.
class AccessibilityTest : public FormFixture {
protected:
    void SetUp() override {
        Recorded.clear();
        QAccessible::installUpdateHandler(Record);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    void TearDown() override {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        Recorded.clear();
    }
    std::unique_ptr<TForm1> ActiveForm() {
        auto form = MakeForm();
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }
    static std::vector<TRecorded> Of(QObject* object, QAccessible::Event type) {
        std::vector<TRecorded> found;
        for (const TRecorded& r : Recorded)
            if (r.Object == object && r.Type == type) found.push_back(r);
        return found;
    }
};

TEST_F(AccessibilityTest, TheLogChoiceIsARadioGroup) {
    auto form = ActiveForm();
    QRadioButton* radios[] = {form->RadioButton1, form->RadioButton2, form->RadioButton3};
    const char* names[] = {"Logfile: aus", "Logfile: Fehler", "Logfile: alles"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        QAccessibleInterface* iface = Interface(radios[i]);
        EXPECT_EQ(iface->role(), QAccessible::RadioButton);
        EXPECT_EQ(Name(iface), names[i]);
        EXPECT_TRUE(iface->state().checkable);
        EXPECT_EQ(bool(iface->state().checked), i == 0);
    }

    // A click checks the second; the screen reader is told of both changes.
    Recorded.clear();
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    EXPECT_TRUE(Interface(form->RadioButton2)->state().checked);
    EXPECT_FALSE(Interface(form->RadioButton1)->state().checked);
    for (QRadioButton* radio : {form->RadioButton1, form->RadioButton2}) {
        const auto changes = Of(radio, QAccessible::StateChanged);
        EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const TRecorded& r) {
            return bool(r.Changed.checked);
        })) << radio->objectName().toStdString();
    }

    // The arrow key moves the choice with the focus, as a reader announces it.
    Recorded.clear();
    PressKey(Qt::Key_Right);
    EXPECT_EQ(Focused(), form->RadioButton3);
    EXPECT_TRUE(Interface(form->RadioButton3)->state().checked);
    EXPECT_TRUE(Interface(form->RadioButton3)->state().focused);
    EXPECT_FALSE(Of(form->RadioButton3, QAccessible::Focus).empty());

    // A screen reader's own press action chooses as a click does, and a
    // press on the chosen one keeps it.
    QAccessibleActionInterface* action = Interface(form->RadioButton1)->actionInterface();
    ASSERT_TRUE(action);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());
}

TEST_F(AccessibilityTest, CaptionsNameAndRelateTheirControls) {
    auto form = ActiveForm();
    struct Row {
        const char* Name;
        QLabel* Caption;
        QWidget* Control;
    } rows[] = {
        {"source tree", form->Label1, form->FolderTree1},
        {"source list", form->Label1, form->ListBox1},
        {"source path", form->Label1, form->Label7},
        {"comparison tree", form->Label2, form->FolderTree2},
        {"comparison list", form->Label2, form->ListBox2},
        {"comparison path", form->Label2, form->Label8},
        {"files", form->Label3, form->Label5},
        {"folders", form->Label4, form->Label6},
        {"not found", form->Label9, form->Label10},
        {"file date", form->Label11, form->Label12},
        {"file size", form->Label13, form->Label14},
        {"opened exclusively", form->Label15, form->Label16},
        {"compare errors", form->Label19, form->Label18},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        EXPECT_TRUE(Contains(Related(r.Caption, QAccessible::Labelled), r.Control));
        if (auto* value = qobject_cast<QLabel*>(r.Control)) {
            // A value or a path keeps its own text as its name.
            EXPECT_EQ(Name(Interface(value)), value->text().toStdString());
            EXPECT_TRUE(Contains(Related(value, QAccessible::Label), r.Caption));
        } else {
            EXPECT_EQ(Name(Interface(r.Control)), r.Caption->text().toStdString());
        }
    }
    EXPECT_EQ(Name(Interface(form->Label1)), "Quellpfad:");
    EXPECT_EQ(Name(Interface(form->Label2)), "Vergleichspfad:");
    // The trees' hidden column is named after their caption, not "1".
    for (TFolderTree* tree : {form->FolderTree1, form->FolderTree2}) {
        QAccessibleInterface* iface = Interface(tree);
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* child = iface->child(i);
            if (child && child->role() == QAccessible::ColumnHeader) {
                EXPECT_EQ(Name(child), Name(iface));
            }
        }
    }
}

TEST_F(AccessibilityTest, APathLabelTellsOfItsChange) {
    Data.dir("Quelle/innen");
    Data.dir("Ziel");
    auto form = ActiveForm();
    const struct {
        const char* Name;
        TFolderTree* Tree;
        QLabel* Label;
        std::string Path;
    } rows[] = {
        {"source", form->FolderTree1, form->Label7, Data.path("Quelle/innen")},
        {"comparison", form->FolderTree2, form->Label8, Data.path("Ziel")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        Recorded.clear();
        Select(*r.Tree, r.Path);
        EXPECT_FALSE(Of(r.Label, QAccessible::NameChanged).empty());
        EXPECT_EQ(Name(Interface(r.Label)), r.Path);
    }
}
