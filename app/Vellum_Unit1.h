#pragma once

#include "BitBtn.h"
#include "Comparison.h"
#include "SaveDialog.h"
#include "SettingsFile.h"
#include "ShellSources.h"
#include "Zeilenfarbe.h"

#include <QPointer>
#include <QStyle>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPainter;
class QRadioButton;
class TFolderTree;
class TFormRunView;
class TListBox;
class TRunAnnouncement;
struct TRunResult;

// What a test may point elsewhere; the program itself uses the defaults.
struct TFormEnvironment {
    // The settings file; empty means beside the program.
    std::string SettingsFile;
    // Where the folder trees read the desktop, home, mounts and trash.
    TShellSources Shell = TShellSources::FromSystem();
    // The locale of the date-time texts; empty means the user's.
    std::string DateLocale;
};

// The main window "Form1": two folder trees, the options, the two result
// lists, the counters and the buttons that start, abort and end a run.
// Needs a TApplication. Building the controls throws whatever a control
// throws (a folder tree that cannot follow changes); a failure of the
// settings start-up is shown in the error box and the window goes on.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TFormEnvironment env = {});
    // Hides the window, then frees the colours and writes the settings; a
    // write failure is shown in the error box.
    ~TForm1() override;

    // Controls, named as in the layout.
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9,
        *Label10, *Label11, *Label12, *Label13, *Label14, *Label15, *Label16, *Label18, *Label19;
    TFolderTree *FolderTree1, *FolderTree2;
    QCheckBox *CheckBox1, *CheckBox2;
    TListBox *ListBox1, *ListBox2;
    TBitBtn *BitBtn1, *BitBtn2, *BitBtn3;
    QRadioButton *RadioButton1, *RadioButton2, *RadioButton3;
    TSaveDialog SaveDialog1;

    TSettings Settings;
    // Set by the abort button; the running walk stops at its next entry.
    bool AbortRequested = false;

    // The run: from the start button to the idle state again. Returns when
    // the run is over, also after an abort or a log failure.
    void BitBtn2Click();
    // Asks the running walk to stop at its next entry.
    void BitBtn3Click();
    void BitBtn1Click();
    // A close for a logout or a kill: closes the window as its close box
    // does, except that a running walk stops at its next entry (its log
    // closed complete, no abort box), and the boxes and dialogs the program
    // has open are closed, as nobody is left to answer them.
    void CloseForSignal();
    // Picks folders[0] in the source tree and folders[1] in the comparison
    // tree, as the command line names them (relative to the current
    // folder); one that is not a folder or not found gets a message box
    // naming it, and its tree keeps no pick.
    void PickFolders(const std::vector<std::string>& folders);
    void FolderTree1Change();
    void FolderTree2Change();
    void ListBox1Click();
    void ListBox2Click();
    // Selects the next (forward) or previous problem line (a red one) of the
    // result list after or before its selected line, and the source line of
    // the same file; without a selection the first or last one. Without
    // such a line nothing moves and the desktop beeps.
    void JumpToProblemLine(bool forward);
    // Draws a result line in its own colour on the window background, also
    // when it is selected.
    void ListBox2DrawItem(QPainter& canvas, int index, const QRect& rect, QStyle::State state);

    // The engine's walk with this window as its view; it checks every file
    // on its way.
    void SucheInVerzeichnis(const TRunOptions& options, const std::string& folder,
                            const std::string& sourceRoot, const std::string& targetRoot);
    bool AreFileEqual(const std::string& fileA, const std::string& fileB);

    // Settings file steps (the file itself is TSettingsFile's). The writers
    // throw TIniWriteError.
    void SetIniDefaults();
    // Reads the file into Settings, then checks the log radio button of
    // Logfile (another value checks none anew).
    void ReadIniFile();
    void SaveIniFile();
    void StoreIniValues();
    std::string SettingsFileName() const;

    // The engine with the last run's counters and lines; null only while
    // the window is being built or destroyed.
    TComparison* Engine() { return FEngine.get(); }
    // The line colours in creation order; empty before FormCreate and after
    // FormDestroy.
    const std::vector<std::unique_ptr<TZeilenfarbe>>& Zeilenfarben() const { return FZeilenfarben; }
    bool Running() const { return FRunning; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void FormDestroy();
    void SettingsStartUp();
    void SettingsShutDown();
    void EnterBusyState();
    void LeaveBusyState();
    void ReadLogMode();
    // Checks the radio button of a log mode; another value changes nothing.
    void ShowLogMode(int32_t mode);
    void FitOuterSize();
    // Tells a screen reader how the run ended and what the counters say.
    void AnnounceEnd(const TRunResult& result);

    TFormEnvironment Environment;
    std::vector<std::unique_ptr<TZeilenfarbe>> FZeilenfarben;
    std::unique_ptr<TFormRunView> View;
    std::unique_ptr<TComparison> FEngine;
    QString IdleTitle;
    TRunAnnouncement* Announcement = nullptr;
    // The control that had the focus when the busy state disabled it; it
    // gets the focus back from the abort button.
    QPointer<QWidget> FocusBeforeRun;
    bool FRunning = false;
    bool CloseRequested = false;
    bool ClosingForSignal = false;
    bool OuterSizeFitted = false;
};
