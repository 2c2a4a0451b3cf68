#include "Vellum_Unit1.h"

#include "AccessibleCaptions.h"
#include "Application.h"
#include "ControlTable.h"
#include "DisplayText.h"
#include "FolderTree.h"
#include "FormAccessible.h"
#include "FormLayout.h"
#include "FormRunView.h"
#include "GroupRadioButton.h"
#include "RunAnnouncement.h"
#include "SettingsPlace.h"
#include "ListBox.h"
#include "Paths.h"
#include "ResultLinePainter.h"
#include "RunSession.h"
#include "Texts.h"
#include "UiText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

TApplication& App() {
    TApplication* app = TApplication::Instance();
    if (!app) throw std::logic_error("TForm1 needs a TApplication");
    return *app;
}

// Shows path in a path label that may reach at most to right (the right
// edge of the tree above it), so that it never runs into the other tree's
// caption: a longer path is shortened in the middle with "…", where both
// its start (the drive or home) and its end (the folder picked) stay
// readable; the whole path is in the tooltip and, for a screen reader, the
// label's description.
void ShowPath(QLabel& label, const QString& path, int right) {
    // A tree that reports the same pick again changes nothing a screen
    // reader would have to hear again.
    if (label.toolTip() == path && !path.isEmpty()) return;
    const int room = std::max(0, right - label.x());
    const QString shown = label.fontMetrics().elidedText(path, Qt::ElideMiddle, room);
    TFormRunView::SetCaption(label, shown);
    if (label.width() > room) label.resize(room, label.height());
    label.setToolTip(path);
    label.setAccessibleDescription(path);
}

// Picks the folder at path in tree as a click on its node would: the
// folders on the way read and opened, the node made current, selected and
// scrolled into view. False when the tree has no node of exactly that path.
bool PickFolder(TFolderTree& tree, const std::string& path) {
    QTreeWidgetItem* node = tree.FindNodeByPath(path, false);
    if (!node || tree.GetNodePath(node) != path) return false;
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) up->setExpanded(true);
    tree.setCurrentItem(node);
    tree.scrollToItem(node, QAbstractItemView::PositionAtCenter);
    return tree.GetSelectedPath() == path;
}

}  // namespace

TForm1::TForm1(TFormEnvironment env) : SaveDialog1(this), Environment(std::move(env)) {
    InstallFormAccessibility();
    BuildControls();
    std::array<QLabel*, CounterCount> counterLabels;
    for (int i = 0; i < CounterCount; ++i) {
        counterLabels[i] =
            findChild<QLabel*>(Text(CounterLabels(TCounter(i)).Value), Qt::FindDirectChildrenOnly);
        if (!counterLabels[i]) throw std::logic_error("layout lacks a counter label");
    }
    View = std::make_unique<TFormRunView>(*ListBox1, *ListBox2, counterLabels, AbortRequested);
    connect(&App(), &TApplication::Frame, this, [this] {
        if (FRunning) View->Flush();
    });
    // What a task bar shows for the window follows the application title
    // ("Vellum", "Vellum-läuft" during a run); the caption stays the layout's.
    setWindowIconText(App().Title());
    connect(&App(), &TApplication::TitleChanged, this, &QWidget::setWindowIconText);
    FormCreate();
}

TForm1::~TForm1() {
    hide();
    FormDestroy();
}

void TForm1::BuildControls() {
    BuildFormLayout(*this, Environment.Shell, SaveDialog1);

    auto get = [this]<class T>(T*& member, const char* name) {
        member = findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
        if (!member) throw std::logic_error(std::string("layout lacks ") + name);
    };
    get(Label1, "Label1");
    get(Label2, "Label2");
    get(Label3, "Label3");
    get(Label4, "Label4");
    get(Label5, "Label5");
    get(Label6, "Label6");
    get(Label7, "Label7");
    get(Label8, "Label8");
    get(Label9, "Label9");
    get(Label10, "Label10");
    get(Label11, "Label11");
    get(Label12, "Label12");
    get(Label13, "Label13");
    get(Label14, "Label14");
    get(Label15, "Label15");
    get(Label16, "Label16");
    get(Label18, "Label18");
    get(Label19, "Label19");
    get(FolderTree1, "FolderTree1");
    get(FolderTree2, "FolderTree2");
    get(CheckBox1, "CheckBox1");
    get(CheckBox2, "CheckBox2");
    get(ListBox1, "ListBox1");
    get(ListBox2, "ListBox2");
    get(BitBtn1, "BitBtn1");
    get(BitBtn2, "BitBtn2");
    get(BitBtn3, "BitBtn3");
    get(RadioButton1, "RadioButton1");
    get(RadioButton2, "RadioButton2");
    get(RadioButton3, "RadioButton3");

    // What a screen reader says for each control: the trees and lists have
    // names that tell them apart, and the path captions label the tree and
    // the list below them and the path beside them; each counter's caption
    // names its value. The log choice is one named group.
    FolderTree1->setAccessibleName(Text(Texts::SourceTreeName));
    FolderTree2->setAccessibleName(Text(Texts::TargetTreeName));
    ListBox1->setAccessibleName(Text(Texts::SourceListName));
    ListBox2->setAccessibleName(Text(Texts::ResultListName));
    new TRadioGroup(*this, Text(Texts::LogChoiceName));
    Announcement = new TRunAnnouncement(this);
    RelateCaption(*Label1, {FolderTree1, ListBox1, Label7});
    RelateCaption(*Label2, {FolderTree2, ListBox2, Label8});
    RelateCaption(*Label3, {Label5});
    RelateCaption(*Label4, {Label6});
    RelateCaption(*Label9, {Label10});
    RelateCaption(*Label11, {Label12});
    RelateCaption(*Label13, {Label14});
    RelateCaption(*Label15, {Label16});
    RelateCaption(*Label19, {Label18});

    // The close kind of button closes the window itself; BitBtn1Click is not
    // run by a click.
    connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TForm1::BitBtn3Click);
    connect(ListBox1, &TListBox::Click, this, &TForm1::ListBox1Click);
    connect(ListBox2, &TListBox::Click, this, &TForm1::ListBox2Click);
    connect(FolderTree1, &TFolderTree::Change, this, &TForm1::FolderTree1Change);
    connect(FolderTree2, &TFolderTree::Change, this, &TForm1::FolderTree2Change);
    // Line n of both lists is one file: they scroll as one table.
    ListBox1->ScrollTogetherWith(ListBox2);
    // Esc aborts a run wherever the keyboard focus is, as the abort button
    // does; at rest it does nothing.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (BitBtn3->isVisible() && BitBtn3->isEnabled()) BitBtn3->click();
    });
    // F8 and Shift+F8 go to the next and previous problem, as in diff viewers.
    connect(new QShortcut(QKeySequence(Qt::Key_F8), this), &QShortcut::activated, this,
            [this] { JumpToProblemLine(true); });
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this), &QShortcut::activated, this,
            [this] { JumpToProblemLine(false); });
    ListBox2->OnDrawItem = [this](QPainter& canvas, int index, const QRect& rect,
                                  QStyle::State state) {
        ListBox2DrawItem(canvas, index, rect, state);
    };

    // Activated last, so that every handler is in place when the trees read
    // their first folders. A tree that cannot follow changes throws here and
    // the window is not built.
    for (TFolderTree* tree : {FolderTree1, FolderTree2}) {
        tree->SetActive(true);
        tree->SetFolderOptions(SFolderOption{foNetworkNeighborhood});
    }
}

void TForm1::FormCreate() {
    for (const TColourSpec& c : LineColours())
        FZeilenfarben.push_back(
            std::make_unique<TZeilenfarbe>(TZeilenfarbe::FromRgb(c.Red, c.Green, c.Blue)));
    FEngine = std::make_unique<TComparison>(*View, *FZeilenfarben[RedColourIndex],
                                            *FZeilenfarben[GreenColourIndex],
                                            TDateText(Environment.DateLocale));
    try {
        SettingsStartUp();
    } catch (const std::exception& e) {
        App().ShowException(e);
    }
}

void TForm1::FormDestroy() {
    // The engine refers to the colours; it goes with them.
    FEngine.reset();
    FZeilenfarben.clear();
    try {
        SettingsShutDown();
    } catch (const std::exception& e) {
        if (TApplication* app = TApplication::Instance()) app->ShowException(e);
    }
}

void TForm1::SettingsStartUp() {
    SetIniDefaults();
    if (TSettingsFile(SettingsFileName()).Exists())
        ReadIniFile();
    else
        SaveIniFile();
    CheckBox1->setChecked(Settings.Unterverzeichnisse);
    CheckBox2->setChecked(Settings.Suchmethode);
}

void TForm1::SettingsShutDown() {
    StoreIniValues();
    SaveIniFile();
}

void TForm1::SetIniDefaults() { Settings = TSettings::Defaults(); }

std::string TForm1::SettingsFileName() const {
    if (!Environment.SettingsFile.empty()) return Environment.SettingsFile;
    return SettingsFilePath(
        QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
}

void TForm1::ReadIniFile() {
    TSettingsFile(SettingsFileName()).Read(Settings);
    ShowLogMode(Settings.Logfile);
}

void TForm1::SaveIniFile() { TSettingsFile(SettingsFileName()).Save(Settings); }

void TForm1::StoreIniValues() {
    Settings.Unterverzeichnisse = CheckBox1->isChecked();
    Settings.Suchmethode = CheckBox2->isChecked();
}

void TForm1::ShowLogMode(int32_t mode) {
    switch (mode) {
        case LogOff:
            RadioButton1->setChecked(true);
            break;
        case LogErrors:
            RadioButton2->setChecked(true);
            break;
        case LogAll:
            RadioButton3->setChecked(true);
            break;
        default:
            break;
    }
}

void TForm1::BitBtn2Click() {
    View->ResetCounters();
    ListBox1->Clear();
    ListBox2->Clear();
    const std::string sourceRoot = FolderTree1->GetSelectedPath();
    const std::string targetRoot = FolderTree2->GetSelectedPath();
    Settings.Quellpfad = sourceRoot;
    Settings.Zielpfad = targetRoot;
    AbortRequested = false;
    if (AreSameRoots(sourceRoot, targetRoot)) {
        ShowOwnerlessMessage(Text(Texts::EqualFolders), Text(Texts::MessageCaption));
        return;
    }

    Announcement->Withdraw();
    EnterBusyState();
    ReadLogMode();
    TRunOptions options;
    // The box is disabled for the whole run, so its state now is its state
    // at every folder.
    options.Subfolders = CheckBox1->isChecked();
    // The box as it stands now, not the value read at start-up: a run
    // never claims contents agree that it did not compare.
    options.Suchmethode = CheckBox2->isChecked();
    options.Mode = LogMode(Settings.Logfile);
    bool start = !sourceRoot.empty() && !targetRoot.empty();
    std::optional<std::string> logPath;
    if (start && options.Mode != LogOff) {
        start = SaveDialog1.Execute();
        if (start) logPath = SaveDialog1.FileName();
    }
    TRunResult result;
    if (start) {
        result = TRunSession(*FEngine, *View).Run(options, logPath, sourceRoot, targetRoot);
        View->TakeFinalCounters(FEngine->Counters());
    }
    // The user reads how the run ended while the window shows what was
    // reached, then gets the window back.
    View->Flush();
    if (result.Failed())
        App().ShowException(QString::fromStdString(result.FailureText()));
    else if (result.Stopped && !ClosingForSignal)
        ShowOwnerlessMessage(Text(Texts::Aborted), Text(Texts::MessageCaption));
    LeaveBusyState();
    if (result.Ran) AnnounceEnd(result);

    if (CloseRequested) {
        CloseRequested = false;
        close();
    }
}

void TForm1::AnnounceEnd(const TRunResult& result) {
    QString text = Text(result.Failed()  ? Texts::RunFailed
                        : result.Stopped ? Texts::RunAborted
                                         : Texts::RunDone);
    const RunCounters& counters = FEngine->Counters();
    for (int i = 0; i < CounterCount; ++i)
        text +=
            QStringLiteral("%1 %2 %3")
                .arg(i == 0 ? QStringLiteral("") : QStringLiteral(","),
                     Text(CounterCaption(TCounter(i))), QString::number(counters.Get(TCounter(i))));
    Announcement->Announce(text + QLatin1Char('.'));
}

void TForm1::BitBtn3Click() { AbortRequested = true; }

void TForm1::BitBtn1Click() { close(); }

void TForm1::CloseForSignal() {
    ClosingForSignal = true;
    if (FRunning) AbortRequested = true;
    App().SetNobodyAnswers(true);
    close();
}

void TForm1::EnterBusyState() {
    FRunning = true;
    TApplication& app = App();
    IdleTitle = app.Title();
    app.SetTitle(IdleTitle + Text(Texts::BusySuffix));
    // The abort button takes the start button's place and, when the start
    // button had it, the keyboard focus: a second Space or Enter aborts
    // instead of reaching whatever control Qt would pass the focus to.
    BitBtn3->show();
    BitBtn3->setEnabled(true);
    // The second click of a double click on the start button lands on the
    // abort button that took its place; it is not meant for it.
    BitBtn3->IgnoreMouseWithin(BitBtn2->LastInputAt(),
                               QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // So does any other control the busy state disables: Qt would pass the
    // focus on to whatever comes next (a check box a screen reader then
    // announces). The control gets it back when the run is over.
    FocusBeforeRun = nullptr;
    for (QWidget* disabled : std::initializer_list<QWidget*>{
             BitBtn2, BitBtn1, CheckBox1, RadioButton1, RadioButton2, RadioButton3})
        if (focusWidget() == disabled) {
            FocusBeforeRun = disabled;
            BitBtn3->setFocus(Qt::OtherFocusReason);
        }
    BitBtn1->setEnabled(false);
    BitBtn2->hide();
    BitBtn2->setEnabled(false);
    CheckBox1->setEnabled(false);
    for (QRadioButton* radio : {RadioButton1, RadioButton2, RadioButton3}) radio->setEnabled(false);
}

void TForm1::LeaveBusyState() {
    App().SetTitle(IdleTitle);
    BitBtn2->show();
    BitBtn2->setEnabled(true);
    BitBtn1->setEnabled(true);
    for (QRadioButton* radio : {RadioButton1, RadioButton2, RadioButton3}) radio->setEnabled(true);
    CheckBox1->setEnabled(true);
    if (focusWidget() == BitBtn3)
        (FocusBeforeRun ? FocusBeforeRun.data() : BitBtn2)->setFocus(Qt::OtherFocusReason);
    FocusBeforeRun = nullptr;
    BitBtn3->hide();
    BitBtn3->setEnabled(false);
    FRunning = false;
}

void TForm1::ReadLogMode() {
    if (RadioButton1->isChecked())
        Settings.Logfile = LogOff;
    else if (RadioButton2->isChecked())
        Settings.Logfile = LogErrors;
    else if (RadioButton3->isChecked())
        Settings.Logfile = LogAll;
}

void TForm1::SucheInVerzeichnis(const TRunOptions& options, const std::string& folder,
                                const std::string& sourceRoot, const std::string& targetRoot) {
    FEngine->SucheInVerzeichnis(options, folder, sourceRoot, targetRoot);
}

bool TForm1::AreFileEqual(const std::string& fileA, const std::string& fileB) {
    return TComparison::AreFileEqual(fileA, fileB);
}

void TForm1::PickFolders(const std::vector<std::string>& folders) {
    TFolderTree* trees[] = {FolderTree1, FolderTree2};
    for (std::size_t i = 0; i < folders.size() && i < std::size(trees); ++i) {
        const std::string path = AbsolutePath(folders[i]);
        if (IsFolder(path) && PickFolder(*trees[i], path)) continue;
        struct stat st;
        const bool other = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        const std::string_view text = other ? Texts::NotAFolder : Texts::FolderNotFound;
        ShowOwnerlessMessage(Text(text).arg(QString::fromStdString(DisplayText(path))),
                             Text(Texts::MessageCaption));
    }
}

void TForm1::FolderTree1Change() {
    ShowPath(*Label7, QString::fromStdString(DisplayText(FolderTree1->GetSelectedPath())),
             FolderTree1->geometry().right() + 1);
}

void TForm1::FolderTree2Change() {
    ShowPath(*Label8, QString::fromStdString(DisplayText(FolderTree2->GetSelectedPath())),
             FolderTree2->geometry().right() + 1);
}

void TForm1::ListBox1Click() { ListBox2->SetItemIndex(ListBox1->ItemIndex()); }

void TForm1::ListBox2Click() { ListBox1->SetItemIndex(ListBox2->ItemIndex()); }

void TForm1::JumpToProblemLine(bool forward) {
    if (FZeilenfarben.empty()) return;
    const TZeilenfarbe* red = FZeilenfarben[RedColourIndex].get();
    const int selected = ListBox2->ItemIndex();
    const int from =
        selected >= 0 ? selected + (forward ? 1 : -1) : (forward ? 0 : ListBox2->Count() - 1);
    const int line = ListBox2->FindLine(
        from, forward, [&](int index) { return ListBox2->Items().Colour(index) == red; });
    if (line < 0) {
        QApplication::beep();
        return;
    }
    ListBox2->SetItemIndex(line);
    ListBox1->SetItemIndex(line);
}

void TForm1::ListBox2DrawItem(QPainter& canvas, int index, const QRect& rect, QStyle::State) {
    PaintResultLine(canvas, *ListBox2, index, rect);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FRunning) {
        // The run goes on to its end; the window closes when it has returned.
        // The caption says at once that the close was heard.
        if (!CloseRequested) setWindowTitle(windowTitle() + Text(Texts::EndsAfterRun));
        CloseRequested = true;
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &TForm1::FitOuterSize);
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitOuterSize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitOuterSize();
}

void TForm1::FitOuterSize() {
    // The layout gives the outer size; on X11 the frame is known only once
    // the window manager has framed the window. Without one (or offscreen)
    // there is no frame and the client area is the whole size.
    if (OuterSizeFitted || !isVisible()) return;
    const QRect outer = frameGeometry();
    const QRect client = geometry();
    if (outer.size() == client.size()) return;
    OuterSizeFitted = true;
    const TWindowSpec& window = WindowSpec();
    const QSize frame = outer.size() - client.size();
    const QRect wanted(outer.topLeft(), QSize(window.OuterWidth, window.OuterHeight));
    // On a small or scaled screen the layout's place would leave the
    // buttons off screen.
    const QRect placed = PlaceOnScreen(wanted, screen() ? screen()->availableGeometry() : QRect());
    if (placed.topLeft() != wanted.topLeft()) move(placed.topLeft());
    resize(placed.size() - frame);
}
