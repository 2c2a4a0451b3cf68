#pragma once

#include <string>

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "ListBox.h"

// Two lists side by side in a shown, active window, named and wired as the
// main window wires its source and result lists.
struct TwoListsWindow {
    TwoListsWindow() {
        Window.resize(800, 260);
        Source = new TListBox(&Window);
        Result = new TListBox(&Window);
        Source->setObjectName("ListBox1");
        Result->setObjectName("ListBox2");
        Source->setGeometry(8, 20, 369, 217);
        Result->setGeometry(400, 20, 369, 217);
        QObject::connect(Source, &TListBox::Click,
                         [this] { Result->SetItemIndex(Source->ItemIndex()); });
        QObject::connect(Result, &TListBox::Click,
                         [this] { Source->SetItemIndex(Result->ItemIndex()); });
        Source->ScrollTogetherWith(Result);
        Window.show();
        QApplication::setActiveWindow(&Window);
        Window.activateWindow();
    }

    // Waits until the window is active and `list` has the keyboard focus.
    bool Focus(TListBox* list) {
        if (!QTest::qWaitForWindowActive(&Window)) return false;
        list->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([list] { return list->hasFocus(); }, 5000);
    }

    void AddPairs(int count, const std::string& prefix = {}) {
        for (int n = 0; n < count; ++n) {
            const std::string name = prefix + "datei" + std::to_string(n) + ".txt";
            Source->AddLine(name);
            Result->AddLine("OK: " + name);
        }
        Source->Flush();
        Result->Flush();
    }

    TListBox* Find(const char* name) { return Window.findChild<TListBox*>(name); }

    QWidget Window;
    TListBox* Source = nullptr;
    TListBox* Result = nullptr;
};
