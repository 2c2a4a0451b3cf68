#pragma once

#include "Application.h"
#include "BoxWatcher.h"
#include "TempTree.h"
#include "Vellum_Unit1.h"

#include <gtest/gtest.h>
#include <QFileDialog>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QWidget;

// Calls a function at every turn of the event loop, also from inside the
// run's message processing, until it returns true.
class TEventHook : public QObject {
public:
    explicit TEventHook(std::function<bool()> step);
    bool Done() const { return FDone; }

private:
    QTimer Timer;
    std::function<bool()> Step;
    bool FDone = false;
};

// Acts on each save dialog that appears (accept with a name, or cancel).
class TDialogDriver : public QObject {
public:
    explicit TDialogDriver(std::function<void(QFileDialog&)> act);
    int Seen = 0;

private:
    QTimer Timer;
    std::function<void(QFileDialog&)> Act;
};

// Puts path into the dialog's name field.
void TypeFileName(QFileDialog& dialog, const std::string& path);
// Accepts the dialog with path.
std::function<void(QFileDialog&)> AcceptWith(const std::string& path);
void Cancel(QFileDialog& dialog);

// The CR LF lines of a log; a last line without its end is marked.
std::vector<std::string> CrLfLines(const std::string& content);

// A window on temporary folders: its settings file and shell sources live in
// Home, the compared trees in Data. Boxes are noted and closed by Boxes.
class FormFixture : public ::testing::Test {
protected:
    TempTree Home;
    TempTree Data;
    BoxWatcher Boxes;

    std::string SettingsPath() const { return Home.path("Vellum.ini"); }
    TFormEnvironment Environment() const;
    // A shown window; settings as the file holds them.
    std::unique_ptr<TForm1> MakeForm(bool show = true);
    // Picks path in tree as a user does (opening the folders above it by
    // their buttons, then clicking it) and checks that the tree reports it.
    static void Select(TFolderTree& tree, const std::string& path);
    // Clicks a check box or radio button when it is not yet in that state.
    static void Tick(QAbstractButton& box, bool checked);
    // Presses the start button; returns when the run is over.
    static void Start(TForm1& form);

    // The settings file's non-blank lines.
    std::vector<std::string> SettingsLines() const;
    void WriteSettings(const std::string& content) const;

    // The whole path a path label shows: its text, or, when the text is the
    // path shortened in the middle with "…" (as a long one is), its tooltip.
    static std::string PathOf(const QLabel& label);

    // Listing and result lines of both lists, by row.
    static std::vector<std::string> Lines(const TListBox& list);
};

template <class T>
T* Find(QWidget& form, const char* name) {
    return form.findChild<T*>(QString::fromLatin1(name));
}
