#pragma once

// Makes every TListBox a list of lines to assistive technology: Qt gives a
// view built on QAbstractItemView only a scroll area's interface, with no
// lines in it. Each line is a list item with its text, its place on screen
// and its selected and focused states; the list's child n is line n. Safe to
// call more than once.
void InstallListBoxAccessibility();
