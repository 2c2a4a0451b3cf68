#pragma once

// Makes the main window a window (a frame) to assistive technology. Qt gives
// a top-level QWidget the role of a client area (a "filler" on AT-SPI),
// in which a screen reader finds no window to read the title of. Its log
// choice is one named group of radio buttons (TRadioGroup). Safe to call
// more than once.
void InstallFormAccessibility();
