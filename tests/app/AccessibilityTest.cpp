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
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <private/qguiapplication_p.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {
struct TRecorded {
    QAccessible::Event Type;
    QObject* Object;
    int Child;
    QAccessible::State Changed;  // for state changes
    // What the event names, read as it is sent, as a screen reader's bridge
    // reads it: the interface's name and role, and the control it belongs
    // to (an item's view for an event sent for the item itself).
    std::string Said;
    QAccessible::Role SaidRole;
    QAccessible::State SaidState;
    QObject* Owner;
};
std::vector<TRecorded> Recorded;

void Record(QAccessibleEvent* event) {
    QAccessible::State changed;
    if (event->type() == QAccessible::StateChanged)
        changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    QAccessibleInterface* said = event->accessibleInterface();
    QObject* owner = event->object();
    if (!owner && said && said->parent()) owner = said->parent()->object();
    Recorded.push_back({event->type(), event->object(), event->child(), changed,
                        said ? said->text(QAccessible::Name).toStdString() : "",
                        said ? said->role() : QAccessible::NoRole,
                        said ? said->state() : QAccessible::State(), owner});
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
    // The events that name one of a tree's nodes.
    static std::vector<TRecorded> OfNodes(QObject* tree, QAccessible::Event type) {
        std::vector<TRecorded> found;
        for (const TRecorded& r : Recorded)
            if (r.Owner == tree && r.Type == type && r.SaidRole == QAccessible::TreeItem)
                found.push_back(r);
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

TEST_F(AccessibilityTest, TheLogChoiceIsOneNamedGroupOfTheWindow) {
    // A screen reader says the group's name as the focus enters it, and
    // counts the buttons within it ("1 von 3"), not within the window.
    auto form = ActiveForm();
    QAccessibleInterface* window = Interface(form.get());
    QAccessibleInterface* group = Interface(form->RadioButton1)->parent();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(Name(group), "Logfile");
    EXPECT_FALSE(group->state().invisible);
    EXPECT_EQ(group->parent(), window);
    ASSERT_EQ(group->childCount(), 3);
    QRadioButton* radios[] = {form->RadioButton1, form->RadioButton2, form->RadioButton3};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* radio = Interface(radios[i]);
        EXPECT_EQ(group->child(i), radio);
        EXPECT_EQ(group->indexOfChild(radio), i);
        EXPECT_EQ(radio->parent(), group);
        EXPECT_EQ(window->indexOfChild(radio), -1);
        EXPECT_TRUE(group->rect().contains(radio->rect()));
    }
    // The window holds the group once, in its buttons' place, and every
    // other control as before.
    int groups = 0, radiosInWindow = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        ASSERT_TRUE(child) << i;
        EXPECT_EQ(window->indexOfChild(child), i);
        groups += child == group;
        radiosInWindow += child->role() == QAccessible::RadioButton;
    }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(radiosInWindow, 0);
    EXPECT_NE(window->indexOfChild(Interface(form->CheckBox2)), -1);
    EXPECT_NE(window->indexOfChild(Interface(form->ListBox2)), -1);
}

TEST_F(AccessibilityTest, CaptionsNameAndRelateTheirControls) {
    auto form = ActiveForm();
    struct Row {
        const char* Name;
        QLabel* Caption;
        QWidget* Control;
        // What the control is called; none: its own text.
        const char* Called = nullptr;
    } rows[] = {
        {"source tree", form->Label1, form->FolderTree1, "Quellordner"},
        {"source list", form->Label1, form->ListBox1, "Quelldateien"},
        {"source path", form->Label1, form->Label7},
        {"comparison tree", form->Label2, form->FolderTree2, "Vergleichsordner"},
        {"comparison list", form->Label2, form->ListBox2, "Ergebnisse"},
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
        // The control in turn names the caption as its label.
        EXPECT_TRUE(Contains(Related(r.Control, QAccessible::Label), r.Caption));
        if (auto* value = qobject_cast<QLabel*>(r.Control)) {
            // A value or a path keeps its own text as its name.
            EXPECT_EQ(Name(Interface(value)), value->text().toStdString());
        } else {
            // Named apart from the other controls of its caption.
            EXPECT_EQ(Name(Interface(r.Control)), r.Called);
        }
    }
    EXPECT_EQ(Name(Interface(form->Label1)), "Quellpfad:");
    EXPECT_EQ(Name(Interface(form->Label2)), "Vergleichspfad:");
    // The window is a window, named by its title, as a reader reads it out.
    EXPECT_EQ(Interface(form.get())->role(), QAccessible::Window);
    EXPECT_EQ(Name(Interface(form.get())), form->windowTitle().toStdString());
}

// The nodes a user sees in a tree, from the top.
std::vector<std::string> ShownNodes(QTreeWidget& tree) {
    std::vector<std::string> names;
    for (QTreeWidgetItem* node = tree.topLevelItem(0); node; node = tree.itemBelow(node))
        names.push_back(node->text(0).toStdString());
    return names;
}
std::vector<std::string> ChildNames(QAccessibleInterface* iface) {
    std::vector<std::string> names;
    for (int i = 0; i < iface->childCount(); ++i) names.push_back(Name(iface->child(i)));
    return names;
}

TEST_F(AccessibilityTest, ATreeIsItsShownNodesWithoutAHeader) {
    Data.dir("Quelle/alpha/tief");
    Data.dir("Quelle/beta");
    auto form = ActiveForm();
    Select(*form->FolderTree1, Data.path("Quelle"));
    ClickExpander(*form->FolderTree1, form->FolderTree1->currentItem());
    for (TFolderTree* tree : {form->FolderTree1, form->FolderTree2}) {
        SCOPED_TRACE(tree->objectName().toStdString());
        QAccessibleInterface* iface = Interface(tree);
        EXPECT_EQ(iface->role(), QAccessible::Tree);
        // Every child is a node, in the order shown; the hidden column
        // header is none of them.
        EXPECT_EQ(ChildNames(iface), ShownNodes(*tree));
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* node = iface->child(i);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->role(), QAccessible::TreeItem) << Name(node);
            EXPECT_EQ(node->parent(), iface);
            EXPECT_EQ(iface->indexOfChild(node), i);
        }
        // A reader that walks it as a table finds one column without a
        // header, a node in each row.
        QAccessibleTableInterface* table = iface->tableInterface();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->columnCount(), 1);
        ASSERT_EQ(table->rowCount(), iface->childCount());
        for (int row = 0; row < table->rowCount(); ++row) {
            QAccessibleTableCellInterface* cell = table->cellAt(row, 0)->tableCellInterface();
            ASSERT_TRUE(cell);
            EXPECT_EQ(table->cellAt(row, 0), iface->child(row));
            EXPECT_EQ(cell->rowIndex(), row);
            EXPECT_EQ(cell->columnIndex(), 0);
            EXPECT_TRUE(cell->columnHeaderCells().isEmpty());
        }
    }

    // The picked node as a screen reader finds it: the focused child, at
    // its place on screen, with its states.
    TFolderTree* tree = form->FolderTree1;
    QAccessibleInterface* iface = Interface(tree);
    QAccessibleInterface* picked = iface->focusChild();
    ASSERT_TRUE(picked);
    EXPECT_EQ(Name(picked), "Quelle");
    const QAccessible::State state = picked->state();
    EXPECT_TRUE(state.focused && state.selected && state.expandable && state.expanded);
    EXPECT_EQ(iface->childAt(picked->rect().center().x(), picked->rect().center().y()), picked);
    EXPECT_EQ(iface->tableInterface()->selectedRows(), QList<int>{iface->indexOfChild(picked)});
    QAccessibleInterface* alpha = iface->child(iface->indexOfChild(picked) + 1);
    EXPECT_EQ(Name(alpha), "alpha");
    EXPECT_TRUE(alpha->state().expandable && alpha->state().collapsed);
    EXPECT_FALSE(alpha->state().selected || alpha->state().focused);
    EXPECT_EQ(iface->childAt(alpha->rect().center().x(), alpha->rect().center().y()), alpha);

    // A screen reader's own actions: opening a node, and picking it as a
    // click does.
    QAccessibleActionInterface* action = alpha->actionInterface();
    ASSERT_TRUE(action);
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(alpha->state().expanded);
    EXPECT_EQ(ChildNames(iface), ShownNodes(*tree));
    action->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(tree->GetSelectedPath(), Data.path("Quelle/alpha"));
    EXPECT_EQ(PathOf(*form->Label7), Data.path("Quelle/alpha"));
    EXPECT_EQ(iface->focusChild(), alpha);
}

TEST_F(AccessibilityTest, ATreeFollowsFoldersMadeAndRemoved) {
    Data.dir("Quelle/alpha");
    Data.dir("Quelle/beta");
    Data.dir("Quelle/gamma");
    auto form = ActiveForm();
    TFolderTree* tree = form->FolderTree1;
    Select(*tree, Data.path("Quelle"));
    ClickExpander(*tree, tree->currentItem());
    QAccessibleInterface* iface = Interface(tree);
    ASSERT_EQ(ChildNames(iface), ShownNodes(*tree));
    QAccessibleInterface* beta = nullptr;
    for (int i = 0; i < iface->childCount(); ++i)
        if (Name(iface->child(i)) == "beta") beta = iface->child(i);
    ASSERT_TRUE(beta);
    const QAccessible::Id betaId = QAccessible::uniqueId(beta);

    // Outside the program: one folder goes, another comes.
    Data.remove("Quelle/beta");
    Data.dir("Quelle/delta");
    // The lookup reads the folders on the way that are not read (another
    // program's folder coming or going beside the test's may have had a
    // folder above read again, its folders not yet).
    auto shows = [&](const char* name) {
        const QTreeWidgetItem* node = tree->FindNodeByPath(Data.path("Quelle/") + name, false);
        return node && node->text(0) == QLatin1String(name);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("delta") && !shows("beta"); }, 15000));
    // The user opens what such a read closed.
    QTreeWidgetItem* delta = tree->FindNodeByPath(Data.path("Quelle/delta"), true);
    OpenAncestors(*tree, delta);
    const std::vector<std::string> shown = ShownNodes(*tree);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "delta"), 1);
    EXPECT_EQ(ChildNames(iface), ShownNodes(*tree));
    // The interface of the folder gone is gone with it.
    QTest::qWait(10);
    QAccessibleInterface* old = QAccessible::accessibleInterface(betaId);
    EXPECT_TRUE(!old || !old->isValid());
}

TEST_F(AccessibilityTest, ThePickedFolderRemovedLeavesTheTreeWhole) {
    Data.dir("Quelle/alpha");
    Data.dir("Quelle/beta/innen");
    auto form = ActiveForm();
    TFolderTree* tree = form->FolderTree1;
    Select(*tree, Data.path("Quelle/beta"));
    ClickExpander(*tree, tree->currentItem());
    QAccessibleInterface* iface = Interface(tree);
    ASSERT_EQ(ChildNames(iface), ShownNodes(*tree));
    ASSERT_EQ(Name(iface->focusChild()), "beta");

    // The tree moves its current node while the folder's nodes go, and a
    // reader asks at once which node it is.
    Data.remove("Quelle/beta");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !tree->FindNodeByPath(Data.path("Quelle/beta"), true); }, 15000));
    EXPECT_EQ(ChildNames(iface), ShownNodes(*tree));
    for (int i = 0; i < iface->childCount(); ++i) EXPECT_TRUE(iface->child(i)->isValid());
    if (tree->currentItem()) {
        EXPECT_EQ(Name(iface->focusChild()), tree->currentItem()->text(0).toStdString());
    }
}

TEST_F(AccessibilityTest, TheCurrentNodeOfEitherTreeIsAnnounced) {
    for (const char* top : {"Quelle", "Ziel"})
        for (const char* sub : {"alpha", "beta", "gamma"}) Data.dir(std::string(top) + "/" + sub);
    auto form = ActiveForm();
    for (TFolderTree* tree : {form->FolderTree1, form->FolderTree2}) {
        const std::string top = tree == form->FolderTree1 ? "Quelle" : "Ziel";
        SCOPED_TRACE(top);
        Select(*tree, Data.path(top));
        ASSERT_EQ(Focused(), tree);
        auto node = [&](const char* name) {
            QTreeWidgetItem* found = tree->FindNodeByPath(Data.path(top + "/" + name), true);
            EXPECT_TRUE(found) << name;
            return found;
        };
        const struct {
            const char* Step;
            std::function<void()> Input;
            std::string Focus;    // the node focused by it, "" for no move
            std::string Toggled;  // the node opened or closed by it
            bool Opened = false;  // and whether it is open now
            bool Picks = true;    // whether it moves the selection too
        } steps[] = {
            {"Right opens", [] { PressKey(Qt::Key_Right); }, "", top, true},
            {"Down", [] { PressKey(Qt::Key_Down); }, "alpha", ""},
            {"Down again", [] { PressKey(Qt::Key_Down); }, "beta", ""},
            {"type-ahead", [] { PressKey(Qt::Key_G); }, "gamma", ""},
            {"click", [&] { ClickNode(*tree, node("alpha")); }, "alpha", ""},
            {"Left to the parent", [] { PressKey(Qt::Key_Left); }, top, ""},
            {"Left closes", [] { PressKey(Qt::Key_Left); }, "", top},
            // The focus back in the tree: Qt names the tree, then the node.
            {"Tab away and back",
             [&] {
                 PressKey(Qt::Key_Tab);
                 ASSERT_NE(Focused(), tree);
                 PressKey(Qt::Key_Backtab);
                 ASSERT_EQ(Focused(), tree);
                 ASSERT_TRUE(QTest::qWaitFor([] {
                     return !Recorded.empty() && Recorded.back().Type == QAccessible::Focus &&
                            Recorded.back().SaidRole == QAccessible::TreeItem;
                 }));
             },
             top, "", false, false},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.Step);
            Recorded.clear();
            step.Input();
            const auto focused = OfNodes(tree, QAccessible::Focus);
            if (step.Focus.empty()) {
                EXPECT_TRUE(focused.empty());
            } else {
                // Every node event names the node meant, none the one below.
                ASSERT_FALSE(focused.empty());
                for (const TRecorded& r : focused) {
                    EXPECT_EQ(r.Said, step.Focus);
                    EXPECT_TRUE(r.SaidState.focused);
                }
                const auto selected = OfNodes(tree, QAccessible::Selection);
                if (step.Picks) {
                    ASSERT_FALSE(selected.empty());
                    EXPECT_EQ(selected.back().Said, step.Focus);
                    EXPECT_TRUE(selected.back().SaidState.selected);
                } else {
                    EXPECT_TRUE(selected.empty());
                }
                const auto last =
                    std::find_if(Recorded.rbegin(), Recorded.rend(),
                                 [](const TRecorded& r) { return r.Type == QAccessible::Focus; });
                ASSERT_NE(last, Recorded.rend());
                EXPECT_EQ(last->Said, step.Focus);
                EXPECT_EQ(Name(Interface(tree)->focusChild()), step.Focus);
            }
            const auto changes = OfNodes(tree, QAccessible::StateChanged);
            if (step.Toggled.empty()) {
                EXPECT_TRUE(changes.empty());
            } else {
                ASSERT_EQ(changes.size(), 1u);
                EXPECT_EQ(changes[0].Said, step.Toggled);
                EXPECT_TRUE(changes[0].Changed.expanded);
                // Told after the change: the node reads as it now is.
                EXPECT_EQ(bool(changes[0].SaidState.expanded), step.Opened);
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
        // Named as shown, the whole path in its description.
        EXPECT_EQ(Name(Interface(r.Label)), r.Label->text().toStdString());
        EXPECT_EQ(PathOf(*r.Label), r.Path);
        EXPECT_EQ(Interface(r.Label)->text(QAccessible::Description).toStdString(), r.Path);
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

    // The counters tell of their new values: two files of three are not in
    // the copy.
    for (QLabel* value : {form->Label5, form->Label10}) {
        SCOPED_TRACE(value->objectName().toStdString());
        EXPECT_FALSE(Of(value, QAccessible::NameChanged).empty());
        EXPECT_EQ(Name(Interface(value)), value->text().toStdString());
    }
    EXPECT_EQ(form->Label5->text().toStdString(), "3");
    EXPECT_EQ(form->Label10->text().toStdString(), "2");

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

    // The focus back in a list by the keyboard: Qt names the list, then the
    // reader is told its current line.
    for (TListBox* list : {form->ListBox2, form->ListBox1}) {
        SCOPED_TRACE(list->objectName().toStdString());
        while (Focused() != list) PressKey(Qt::Key_Tab);
        Recorded.clear();
        PressKey(Qt::Key_Tab);
        PressKey(Qt::Key_Backtab);
        ASSERT_EQ(Focused(), list);
        ASSERT_TRUE(QTest::qWaitFor([] {
            return !Recorded.empty() && Recorded.back().Type == QAccessible::Focus &&
                   Recorded.back().Child >= 0;
        }));
        EXPECT_EQ(Recorded.back().Object, list);
        EXPECT_EQ(Recorded.back().Said, Lines(*list)[1]);
    }
}

TEST_F(AccessibilityTest, TheEndOfARunIsAnnouncedWithItsCountersAndTheFocusStays) {
    // Started from the start button, by its access key from a log choice
    // that the run disables, and aborted: the end is a notification that
    // appears with how it ended and the counters (what Orca speaks without
    // the focus moving), and the focus visits the abort button only, to come
    // back where it was.
    for (int i = 0; i < 200; ++i) Data.file("Quelle/f" + std::to_string(i) + ".txt");
    Data.dir("Quelle/leer");
    Data.file("Ziel/f0.txt");
    struct Row {
        const char* Name;
        const char* FocusFrom;
        Qt::Key Start;
        Qt::KeyboardModifiers Modifiers;
        bool Abort;
        std::string Said;
    } const rows[] = {
        {"Alt+V from a log choice", "RadioButton2", Qt::Key_V, Qt::AltModifier, false,
         "Vergleich beendet. Anzahl Dateien: 200, Anzahl Verzeichnisse: 1, Datei nicht "
         "gefunden: 199, Datei exklusiv geöffnet: 0, Dateidatum: 0, Dateigröße: 0, "
         "Vergleichsfehler: 0."},
        {"Space on the start button",
         "BitBtn2",
         Qt::Key_Space,
         {},
         false,
         "Vergleich beendet. Anzahl Dateien: 200, Anzahl Verzeichnisse: 1, Datei nicht "
         "gefunden: 199, Datei exklusiv geöffnet: 0, Dateidatum: 0, Dateigröße: 0, "
         "Vergleichsfehler: 0."},
        {"aborted", "BitBtn2", Qt::Key_Space, {}, true, "Vergleich abgebrochen. Anzahl Dateien: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Boxes.Boxes.clear();
        auto form = ActiveForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        QWidget* from = Find<QWidget>(*form, r.FocusFrom);
        from->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(Focused(), from);
        bool aborted = false;
        TEventHook abort([&] {
            if (!r.Abort || !form->Running() || form->ListBox1->Count() < 2) return false;
            PressKey(Qt::Key_Escape);
            return aborted = true;
        });
        // An access key clicks its button a moment later.
        bool started = false;
        TEventHook watch([&] { return started = form->Running(); });
        Recorded.clear();
        PressKey(r.Start, r.Modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return started && !form->Running(); }, 15000));
        EXPECT_EQ(aborted, r.Abort);
        // (The abort box, closed, had the active window; a window manager
        // gives it back.)
        EXPECT_EQ(form->focusWidget(), from);
        for (const TRecorded& e : Recorded)
            if (e.Type == QAccessible::Focus && e.Object && e.Object->parent() == form.get()) {
                EXPECT_TRUE(e.Object == form->BitBtn3 || e.Object == from)
                    << qobject_cast<QWidget*>(e.Object)->objectName().toStdString();
            }
        std::vector<TRecorded> shown;
        for (const TRecorded& e : Recorded)
            if (e.Type == QAccessible::ObjectShow && e.SaidRole == QAccessible::Notification)
                shown.push_back(e);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Said.rfind(r.Said, 0), 0u) << shown[0].Said;
        EXPECT_FALSE(shown[0].SaidState.invisible);
        EXPECT_FALSE(shown[0].SaidState.focusable);
        // Part of the window, where a reader finds it again.
        QAccessibleInterface* notification = Interface(shown[0].Object);
        EXPECT_EQ(notification->parent(), Interface(form.get()));
        // The next run takes it away before it begins.
        Recorded.clear();
        Boxes.Boxes.clear();
        Start(*form);
        EXPECT_EQ(Of(shown[0].Object, QAccessible::ObjectHide).size(), 1u);
        EXPECT_EQ(Of(shown[0].Object, QAccessible::ObjectShow).size(), 1u);
    }
}
