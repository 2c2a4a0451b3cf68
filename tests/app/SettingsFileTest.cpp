// The settings file on its own: its keys, and saves that meet.
#include "SettingsFile.h"

#include "IniFile.h"
#include "TempTree.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
TSettings Of(const std::string& name, int32_t mode) {
    TSettings s;
    s.Quellpfad = "/quelle/" + name;
    s.Zielpfad = "/ziel/" + name;
    s.Unterverzeichnisse = mode == 1;
    s.Suchmethode = mode == 2;
    s.Logfile = mode;
    s.Blocksize = 1000 + mode;
    return s;
}

bool Same(const TSettings& a, const TSettings& b) {
    return a.Quellpfad == b.Quellpfad && a.Zielpfad == b.Zielpfad &&
           a.Unterverzeichnisse == b.Unterverzeichnisse && a.Suchmethode == b.Suchmethode &&
           a.Logfile == b.Logfile && a.Blocksize == b.Blocksize;
}
}  // namespace

TEST(SettingsFile, SavesAndReadsTheSixKeysKeepingOtherContent) {
    TempTree tree;
    tree.file("Vellum.ini", "[Fremd]\nSchluessel=bleibt\n");
    const TSettingsFile file(tree.path("Vellum.ini"));
    ASSERT_TRUE(file.Exists());
    file.Save(Of("eins", 2));
    EXPECT_EQ(tree.read("Vellum.ini"),
              "[Fremd]\nSchluessel=bleibt\n[Pfade]\nQuellpfad=/quelle/eins\nZielpfad=/ziel/eins\n"
              "[Einstellungen]\nUnterverzeichnisse=0\nSuchmethode=1\nLogfile=2\nBlocksize=1002\n");
    TSettings read = TSettings::Defaults();
    file.Read(read);
    EXPECT_TRUE(Same(read, Of("eins", 2)));
    // A folder of the file's name counts as missing.
    tree.dir("Ordner.ini");
    EXPECT_FALSE(TSettingsFile(tree.path("Ordner.ini")).Exists());
    EXPECT_THROW(TSettingsFile(tree.path("Ordner.ini")).Save(Of("zwei", 1)), TIniWriteError);
}

TEST(SettingsFile, SavesThatMeetLeaveOneSaveWholeAndReadsSeeNoMix) {
    // Two windows closing at once, again and again, while a third starts
    // and reads: every read and the file at the end hold one window's
    // settings, never keys of both.
    TempTree tree;
    const std::string name = tree.path("Vellum.ini");
    const TSettings a = Of("a", 1), b = Of("b", 2);
    TSettingsFile(name).Save(a);
    constexpr int Rounds = 60;
    std::atomic<int> mixed{0}, failed{0};
    std::atomic<bool> saving{true};
    auto saver = [&](const TSettings& mine) {
        for (int i = 0; i < Rounds; ++i) {
            try {
                TSettingsFile(name).Save(mine);
            } catch (const TIniWriteError&) {
                ++failed;
            }
        }
    };
    std::thread first(saver, a), second(saver, b);
    std::thread reader([&] {
        while (saving) {
            TSettings read;
            TSettingsFile(name).Read(read);
            if (!Same(read, a) && !Same(read, b)) ++mixed;
        }
    });
    first.join();
    second.join();
    saving = false;
    reader.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    TSettings last;
    TSettingsFile(name).Read(last);
    EXPECT_TRUE(Same(last, a) || Same(last, b));
}
