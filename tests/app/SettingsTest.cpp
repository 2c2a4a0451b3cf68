// The settings file at start-up and shut-down.
#include "FormFixture.h"
#include "FolderTree.h"

#include <QCheckBox>
#include <QFile>
#include <QRadioButton>
#include <QTest>

#include <unistd.h>

namespace {
// Asks getcwd for the current folder and gives an empty string if that fails, for example when the
// path does not fit the 4096-byte buffer. The tests compare the default source and comparison
// paths against this value.
std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}
}  // namespace

using SettingsTest = FormFixture;

// With no settings file at start, the form writes both sections in a fixed key order. The paths
// become the current folder, Unterverzeichnisse is 1 and Blocksize is 1024. The check boxes match
// those values and no message box appears.
TEST_F(SettingsTest, FirstStartWritesTheDefaultsInOrder) {
    auto form = MakeForm(false);
    const std::vector<std::string> expected = {
        "[Pfade]",         "Quellpfad=" + Cwd(),   "Zielpfad=" + Cwd(),
        "[Einstellungen]", "Unterverzeichnisse=1", "Suchmethode=0",
        "Logfile=0",       "Blocksize=1024",
    };
    EXPECT_EQ(SettingsLines(), expected);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
}

// Each row writes only some keys, and every key the file lacks must keep its default. Logfile 7
// matches no radio button, so the layout's RadioButton1 stays checked while Settings still holds
// 7. A value such as "yes" that is not a number leaves the default in place.
TEST_F(SettingsTest, StartUpReadsTheFile) {
    const struct {
        const char* Name;
        const char* Content;
        const char* CheckedRadio;
        bool Subfolders;
        bool Contents;
        int32_t Logfile;
        std::string Quellpfad;
    } rows[] = {
        {"log of all files", "[Einstellungen]\nLogfile=2\n", "RadioButton3", true, false, 2, Cwd()},
        {"log of errors", "[Einstellungen]\nLogfile=1\n", "RadioButton2", true, false, 1, Cwd()},
        {"unknown log mode keeps the layout's", "[Einstellungen]\nLogfile=7\n", "RadioButton1",
         true, false, 7, Cwd()},
        {"non-numbers keep the defaults",
         "[Einstellungen]\nSuchmethode=yes\nUnterverzeichnisse=yes\n", "RadioButton1", true, false,
         0, Cwd()},
        {"both boxes from the file", "[Einstellungen]\nSuchmethode=1\nUnterverzeichnisse=0\n",
         "RadioButton1", false, true, 0, Cwd()},
        {"empty path stays empty", "[Pfade]\nQuellpfad=\n", "RadioButton1", true, false, 0, ""},
    };
    // Each row writes its own file and builds a new form, so no row's settings carry over to the
    // next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        WriteSettings(row.Content);
        auto form = MakeForm(false);
        EXPECT_TRUE(Find<QRadioButton>(*form, row.CheckedRadio)->isChecked());
        EXPECT_EQ(form->CheckBox1->isChecked(), row.Subfolders);
        EXPECT_EQ(form->CheckBox2->isChecked(), row.Contents);
        EXPECT_EQ(form->Settings.Suchmethode, row.Contents);
        EXPECT_EQ(form->Settings.Logfile, row.Logfile);
        EXPECT_EQ(form->Settings.Quellpfad, row.Quellpfad);
        EXPECT_EQ(form->Settings.Zielpfad, Cwd());
        EXPECT_EQ(form->Settings.Blocksize, 1024);
        // An existing file is only read at start-up.
        EXPECT_EQ(Home.read("Vellum.ini"), row.Content);
    }
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
}

// At shut-down the form writes back the log mode 7 it read, though no radio button shows it. It
// reads Blocksize=$10 as hexadecimal 16 and writes it back in decimal as 16.
TEST_F(SettingsTest, UnknownLogModeIsWrittenBack) {
    WriteSettings("[Einstellungen]\nLogfile=7\nBlocksize=$10\n");
    // Resetting the pointer at once destroys the form, and that shut-down is what writes the file.
    MakeForm(false).reset();
    const std::vector<std::string> lines = SettingsLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Logfile=7"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Blocksize=16"), lines.end());
}

// The log mode saved is the one the last started run used: RadioButton2 gives Logfile=1, while
// RadioButton3, ticked afterwards, is lost. The check boxes are saved as they stand at close.
// CheckBox1 off gives Unterverzeichnisse=0 and CheckBox2 on gives Suchmethode=1.
TEST_F(SettingsTest, ShutDownSavesTheLastStartedRunAndTheBoxes) {
    Data.dir("Quelle");
    Data.dir("Ziel");
    {
        auto form = MakeForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        Tick(*form->RadioButton2, true);
        TDialogDriver dialogs(Cancel);
        Start(*form);
        // Chosen after the last run: not saved.
        Tick(*form->RadioButton3, true);
        Tick(*form->CheckBox1, false);
        Tick(*form->CheckBox2, true);
    }
    const std::vector<std::string> expected = {
        "[Pfade]",
        "Quellpfad=" + Data.path("Quelle"),
        "Zielpfad=" + Data.path("Ziel"),
        "[Einstellungen]",
        "Unterverzeichnisse=0",
        "Suchmethode=1",
        "Logfile=1",
        "Blocksize=1024",
    };
    EXPECT_EQ(SettingsLines(), expected);
}

// A run refused because neither tree has a pick shows one box. It still saves both paths, empty,
// and keeps Logfile=0 although RadioButton3 was ticked.
TEST_F(SettingsTest, RefusedRunSavesThePathsButNotTheLogMode) {
    {
        auto form = MakeForm();
        Tick(*form->RadioButton3, true);
        Start(*form);  // neither tree has a selection
        ASSERT_EQ(Boxes.Boxes.size(), 1);
    }
    const std::vector<std::string> expected = {
        "[Pfade]",       "Quellpfad=", "Zielpfad=",      "[Einstellungen]", "Unterverzeichnisse=1",
        "Suchmethode=0", "Logfile=0",  "Blocksize=1024",
    };
    EXPECT_EQ(SettingsLines(), expected);
    // And the next start reads the empty paths, not the current folder.
    auto form = MakeForm(false);
    // The empty path read back is kept as it is and does not fall back to the current folder.
    EXPECT_EQ(form->Settings.Quellpfad, "");
}

// A folder with the file's name makes every save fail. The box with caption "Vellum" must come
// once at start, before the window is shown, and once more at the end, after the window is hidden.
TEST_F(SettingsTest, UnwritableSettingsFileIsReportedAtStartAndEnd) {
    Home.dir("Vellum.ini");  // a folder bears the file's name
    const QString text =
        QString::fromStdString("In " + SettingsPath() + " kann nicht geschrieben werden.");
    bool shownBeforeWindow = false;
    // Sets the flag, then clears it again if a visible top-level widget named Form1 exists. It
    // therefore stays true only when the box comes before the window is visible.
    Boxes.OnBox = [&](QMessageBox*) {
        shownBeforeWindow = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Form1" && w->isVisible()) shownBeforeWindow = false;
    };
    auto form = MakeForm(false);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Vellum");
    EXPECT_EQ(Boxes.Boxes[0].Text, text);
    EXPECT_TRUE(shownBeforeWindow);
    // The remaining start-up steps were skipped: the layout's boxes stay.
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->Settings.Suchmethode);

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    bool hiddenAtEnd = false;
    TForm1* window = form.get();
    // Records whether the window is already hidden when the second box appears during destruction.
    Boxes.OnBox = [&](QMessageBox*) { hiddenAtEnd = !window->isVisible(); };
    form.reset();
    ASSERT_EQ(Boxes.Boxes.size(), 2);
    EXPECT_EQ(Boxes.Boxes[1].Text, text);
    EXPECT_TRUE(hiddenAtEnd);
}

TEST_F(SettingsTest, UnreadableFileKeepsTheDefaultsAndIsNotWritten) {
    // Permission bits do not stop root from reading, so the unreadable case cannot be built as
    // root.
    if (RunningAsRoot()) GTEST_SKIP() << "root reads every file";
    WriteSettings("[Einstellungen]\nLogfile=2\n");
    // Mode 0200 allows writing but not reading. The failed read must keep the defaults, show no
    // box and leave the file untouched.
    Home.chmod("Vellum.ini", 0200);
    auto form = MakeForm(false);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_EQ(form->Settings.Logfile, 0);
    // Read permission is restored only so that the test itself can check the content.
    Home.chmod("Vellum.ini", 0600);
    EXPECT_EQ(Home.read("Vellum.ini"), "[Einstellungen]\nLogfile=2\n");
}

// With no settings path given, the form uses the program's own path plus ".ini". A file that
// already existed there is left in place, and only one this test made is removed.
TEST_F(SettingsTest, SettingsFileLivesBesideTheProgram) {
    // The test program's name has no extension, so ".ini" is appended.
    const std::string expected =
        QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString() + ".ini";
    const bool existed = ::access(expected.c_str(), F_OK) == 0;
    TFormEnvironment env = Environment();
    env.SettingsFile.clear();
    {
        TForm1 form(env);
        EXPECT_EQ(form.SettingsFileName(), expected);
        EXPECT_EQ(::access(expected.c_str(), F_OK), 0);
    }
    if (!existed) ::unlink(expected.c_str());
}
