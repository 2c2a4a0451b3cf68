// The window as a screen reader meets it, through Qt's accessibility
// interfaces: what each control is called and what it is, which label names
// which control, and the events that tell of a change, recorded while a user
// clicks and types.
#include "FormFixture.h"
#include "FolderTree.h"
#include "ListBox.h"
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
    // The events of a list that name one of its lines.
    static std::vector<TRecorded> OfLines(QObject* list, QAccessible::Event type) {
        std::vector<TRecorded> found = Of(list, type);
        std::erase_if(found, [](const TRecorded& r) { return r.Child < 0; });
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

// The line a screen reader names for an event of a list: the list's child
// the event points at.
std::string LineOf(TListBox* list, const TRecorded& event) {
    QAccessibleInterface* line = Interface(list)->child(event.Child);
    return line ? Name(line) : "(no line " + std::to_string(event.Child) + ")";
}

TEST_F(AccessibilityTest, TheCurrentLineOfEitherListIsAnnounced) {
    Data.file("Quelle/a.txt", "a");
    Data.file("Quelle/b.txt", "b");
    Data.file("Quelle/c.txt", "c");
    Data.file("Ziel/a.txt", "a");
    auto form = ActiveForm();
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    Recorded.clear();
    Start(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Running(); }, 15000));
    ASSERT_EQ(form->ListBox1->Count(), 3);
    const std::vector<std::string> listing = Lines(*form->ListBox1);
    const std::vector<std::string> results = Lines(*form->ListBox2);
    for (TListBox* list : {form->ListBox1, form->ListBox2}) {
        QAccessibleInterface* iface = Interface(list);
        EXPECT_EQ(iface->role(), QAccessible::List);
        ASSERT_EQ(iface->childCount(), 3);
        EXPECT_EQ(iface->child(0)->role(), QAccessible::ListItem);
        EXPECT_EQ(Name(iface->child(2)), Lines(*list)[2]);
        EXPECT_EQ(iface->indexOfChild(iface->child(1)), 1);
    }

    // By the run: each list's newest line is its selected one, neither has
    // the focus, so the reader is told of the selection, not of a focus.
    for (TListBox* list : {form->ListBox1, form->ListBox2}) {
        SCOPED_TRACE(list->objectName().toStdString());
        const auto selected = OfLines(list, QAccessible::Selection);
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(LineOf(list, selected.back()), Lines(*list).back());
        EXPECT_TRUE(OfLines(list, QAccessible::Focus).empty());
    }

    // By a click: the clicked list's line gets the focus, the other list's
    // line of the same file is selected.
    Recorded.clear();
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {},
                      form->ListBox1->visualRect(form->ListBox1->Items().index(0)).center());
    auto focused = OfLines(form->ListBox1, QAccessible::Focus);
    ASSERT_FALSE(focused.empty());
    EXPECT_EQ(LineOf(form->ListBox1, focused.back()), listing[0]);
    auto selected = OfLines(form->ListBox2, QAccessible::Selection);
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(LineOf(form->ListBox2, selected.back()), results[0]);
    EXPECT_TRUE(Interface(form->ListBox1)->child(focused.back().Child)->state().focused);

    // By keys: every step names its line.
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        Recorded.clear();
        PressKey(Qt::Key_Down);
        focused = OfLines(form->ListBox1, QAccessible::Focus);
        ASSERT_FALSE(focused.empty());
        EXPECT_EQ(LineOf(form->ListBox1, focused.back()), listing[row]);
        selected = OfLines(form->ListBox2, QAccessible::Selection);
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(LineOf(form->ListBox2, selected.back()), results[row]);
    }

    // And the same from the result list.
    Recorded.clear();
    QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton, {},
                      form->ListBox2->visualRect(form->ListBox2->Items().index(1)).center());
    focused = OfLines(form->ListBox2, QAccessible::Focus);
    ASSERT_FALSE(focused.empty());
    EXPECT_EQ(LineOf(form->ListBox2, focused.back()), results[1]);
    selected = OfLines(form->ListBox1, QAccessible::Selection);
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(LineOf(form->ListBox1, selected.back()), listing[1]);
}
