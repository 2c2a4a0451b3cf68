// Runs over folders the user may not read or search: every such folder and
// file is shown red and counted, never left out of a clean-looking result.
#include "FormFixture.h"
#include "FolderTree.h"
#include "ListBox.h"

#include <QLabel>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <map>

namespace {
constexpr time_t Stamp = 1095319150;  // 2004-09-16 07:19:10 UTC
}

class RightsTest : public FormFixture {};

TEST_F(RightsTest, FoldersWithoutReadOrSearchRightAreShownAndCounted) {
    if (RunningAsRoot()) GTEST_SKIP() << "root reads and searches every folder";
    for (const char* side : {"Quelle", "Ziel"}) {
        const std::string s = side;
        Data.file(s + "/a.txt", "abc", Stamp);
        Data.file(s + "/zu/b.txt", "abc", Stamp);
        Data.file(s + "/ohnesuche/c.txt", "abc", Stamp);
        Data.file(s + "/ziel-zu/d.txt", "abc", Stamp);
        Data.file(s + "/ziel-ohnesuche/e.txt", "abc", Stamp);
    }
    // 0300 allows searching but not listing, and 0600 allows listing but not searching. Each side
    // gets one folder of each kind.
    Data.chmod("Quelle/zu", 0300);
    Data.chmod("Quelle/ohnesuche", 0600);
    Data.chmod("Ziel/ziel-zu", 0300);
    Data.chmod("Ziel/ziel-ohnesuche", 0600);
    auto form = MakeForm();
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    Start(*form);
    // Rights go back to 0755 as soon as the run ends, before any ASSERT below can return early.
    for (const char* folder :
         {"Quelle/zu", "Quelle/ohnesuche", "Ziel/ziel-zu", "Ziel/ziel-ohnesuche"})
        Data.chmod(folder, 0755);

    const std::string s = Data.path("Quelle"), t = Data.path("Ziel");
    const std::string time = ", 3, 16.09.2004 07:19:10";
    // An unlistable source folder appears as one row with '?, ?' for size and time. An
    // unsearchable one lists its file by name with '?, ?'. The target side shows OPEN for
    // whichever entry it could not read.
    const std::map<std::string, std::string> expected = {
        {s + "/a.txt" + time, t + "/a.txt" + time},
        {s + "/zu, ?, ?", "OPEN: " + t + "/zu, ?, ?"},
        {s + "/ohnesuche/c.txt, ?, ?", "OPEN: " + t + "/ohnesuche/c.txt" + time},
        {s + "/ziel-zu/d.txt" + time, t + "/ziel-zu/d.txt" + time},
        {s + "/ziel-ohnesuche/e.txt" + time, "OPEN: " + t + "/ziel-ohnesuche/e.txt, ?, ?"},
    };
    std::map<std::string, std::string> shown;
    ASSERT_EQ(form->ListBox1->Count(), form->ListBox2->Count());
    for (int i = 0; i < form->ListBox1->Count(); ++i) {
        const std::string result = form->ListBox2->Items().Text(i);
        shown[form->ListBox1->Items().Text(i)] = result;
        const TZeilenfarbe* colour = form->ListBox2->Items().Colour(i);
        const bool red = result.rfind("OPEN: ", 0) == 0;
        // Rows starting with OPEN must use Zeilenfarben entry 2 and all others entry 5, compared
        // as objects.
        EXPECT_EQ(colour, form->Zeilenfarben()[red ? 2 : 5].get()) << result;
    }
    EXPECT_EQ(shown, expected);
    // Three OPEN rows. Label5 reads 4 against five rows, because the unlistable folder row is not
    // counted. No file is counted in Label10.
    EXPECT_EQ(form->Label16->text(), "3");
    EXPECT_EQ(form->Label5->text(), "4");
    EXPECT_EQ(form->Label10->text(), "0");
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
}
