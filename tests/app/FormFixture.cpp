/*
 * Drives the window as a user would in Google Test fixtures. TEventHook and TDialogDriver act from
 * timers, so they only do anything while the event loop turns: in a wait, or inside the nested
 * loops of a run or a modal dialog. Each must therefore be built before the call that turns the
 * loop. The fixture methods build the window on temporary folders, pick folders in the trees and
 * tick boxes, then read back the settings file, path labels and list lines. Environment names
 * Home's Vellum.ini as the window's settings file, and SettingsLines and WriteSettings use that
 * same file.
 */
#include "FormFixture.h"

#include "FolderTree.h"
#include "ListBox.h"
#include "TreeInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <iostream>
#include <sstream>

// A zero-interval timer fires on each pass of the event loop, nested loops included. Step
// therefore runs again and again until it returns true. After that the timer is stopped and Done
// reports true.
TEventHook::TEventHook(std::function<bool()> step) : Step(std::move(step)) {
    connect(&Timer, &QTimer::timeout, this, [this] {
        if (!FDone && Step()) {
            FDone = true;
            Timer.stop();
        }
    });
    Timer.start(0);
}

// Polls the top-level widgets every 10 ms. Each visible QFileDialog is marked with the dynamic
// property "vellumSeen", so a dialog still open at the next poll is not handed to Act a second
// time. Seen counts the dialogs that were handed on.
TDialogDriver::TDialogDriver(std::function<void(QFileDialog&)> act) : Act(std::move(act)) {
    connect(&Timer, &QTimer::timeout, this, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible() || dialog->property("vellumSeen").toBool())
                continue;
            dialog->setProperty("vellumSeen", true);
            ++Seen;
            Act(*dialog);
        }
    });
    Timer.start(10);
}

void TypeFileName(QFileDialog& dialog, const std::string& path) {
    // As the user does it: go to the folder, type the name. (selectFile
    // leaves the name field alone once it has the focus, and an existing file
    // typed with its full path is selected in the listing and renamed to its
    // bare name there.)
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* listing = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(listing, nullptr);
    // QFile::decodeName turns the local 8-bit path bytes into the QString the dialog works with.
    const QFileInfo info(QFile::decodeName(path.c_str()));
    // Clears any row selected in the listing, so that only the typed name is in play.
    listing->selectionModel()->clearSelection();
    // With an existing folder, "/tmp/x/out.log" becomes folder "/tmp/x" plus the name "out.log" in
    // the field. Otherwise the whole path is typed.
    if (info.dir().exists()) {
        dialog.setDirectory(info.dir());
        edit->setText(info.fileName());
    } else {
        edit->setText(info.filePath());
    }
}

std::function<void(QFileDialog&)> AcceptWith(const std::string& path) {
    return [path](QFileDialog& dialog) {
        TypeFileName(dialog, path);
        // value(0) gives an empty string when nothing is selected, and an empty string also counts
        // as a mismatch.
        const QString chosen = dialog.selectedFiles().value(0);
        // On a mismatch the failure is non-fatal and the dialog is rejected, so nothing is saved
        // to a wrong place.
        if (chosen != QFile::decodeName(path.c_str())) {
            ADD_FAILURE() << "the dialog would save to " << chosen.toStdString();
            dialog.reject();
            return;
        }
        static_cast<QDialog&>(dialog).accept();  // runs the dialog's own checks
    };
}

void Cancel(QFileDialog& dialog) { dialog.reject(); }

TFormEnvironment FormFixture::Environment() const {
    TFormEnvironment env;
    env.SettingsFile = SettingsPath();
    // Home is asked for its Desktop folder before that path is handed to the shell settings.
    Home.dir("Desktop");
    env.Shell.DesktopDir = Home.path("Desktop");
    env.Shell.HomeDir = Home.path();
    env.Shell.MountInfoFile = "/proc/self/mountinfo";
    env.Shell.TrashDir = Home.path("Trash");
    env.DateLocale = "de_DE.UTF-8";
    return env;
}

std::unique_ptr<TForm1> FormFixture::MakeForm(bool show) {
    auto form = std::make_unique<TForm1>(Environment());
    if (show) {
        form->show();
        // This is an EXPECT, so a window that never shows is reported without stopping the test.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    return form;
}

void FormFixture::Select(TFolderTree& tree, const std::string& path) {
    // The tree's own lookup reads the folders on the way, as opening each
    // would; the user then opens them by their buttons and clicks the folder.
    QTreeWidgetItem* node = tree.FindNodeByPath(path, true);
    if (!node) node = tree.FindNodeByPath(path, false);
    // An ASSERT inside a void helper returns only from Select. The calling test goes on.
    ASSERT_NE(node, nullptr) << path;
    OpenAncestors(tree, node);
    ClickNode(tree, node);
    ASSERT_EQ(tree.GetSelectedPath(), path);
}

void FormFixture::Tick(QAbstractButton& box, bool checked) {
    // Clicks only when the state differs, so asking for the present state does nothing. A radio
    // button that is checked cannot be unchecked by a click, so Tick(radio, false) on it fails the
    // assert.
    if (box.isChecked() != checked) QTest::mouseClick(&box, Qt::LeftButton);
    ASSERT_EQ(box.isChecked(), checked) << box.objectName().toStdString();
}

void FormFixture::Start(TForm1& form) { QTest::mouseClick(form.BitBtn2, Qt::LeftButton); }

std::vector<std::string> FormFixture::SettingsLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Home.read("Vellum.ini"));
    // Strips a trailing '\r' so that CR LF files read the same as LF files, then drops blank
    // lines: "a\r\n\r\nb" gives {"a", "b"}.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

void FormFixture::WriteSettings(const std::string& content) const {
    Home.file("Vellum.ini", content);
}

std::string FormFixture::PathOf(const QLabel& label) {
    const QString text = label.text(), whole = label.toolTip();
    if (text == whole || whole.isEmpty()) return text.toStdString();
    // Expects exactly one "…" (U+2026), with the text before it a prefix of the tooltip and the
    // text after it a suffix. Example: "/home/…/f.txt" for "/home/u/docs/f.txt". The tooltip is
    // returned even when that check fails.
    const qsizetype cut = text.indexOf(QChar(0x2026));
    EXPECT_TRUE(cut >= 0 && text.count(QChar(0x2026)) == 1 && whole.startsWith(text.left(cut)) &&
                whole.endsWith(text.mid(cut + 1)))
        << text.toStdString() << " does not stand for " << whole.toStdString();
    return whole.toStdString();
}

std::vector<std::string> FormFixture::Lines(const TListBox& list) {
    std::vector<std::string> lines;
    // Rows 0 to Count()-1, in list order.
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Items().Text(i));
    return lines;
}

std::vector<std::string> CrLfLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Examples: "a\r\nb" gives {"a", "b<no line end>"}, "a\r\n" gives {"a"}, and "" gives {}. A
    // lone "\n" stays inside its line.
    while (pos < content.size()) {
        const std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(content.substr(pos) + "<no line end>");
            break;
        }
        lines.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}
