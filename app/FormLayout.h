#pragma once

#include <QRect>

class QWidget;
class TSaveDialog;
struct TShellSources;

// Builds the main window from its layout table onto `form`: the window's
// name, caption, place, size and font, then every control as a direct child
// named as in the table, with its place, caption, colours, weight, state and
// the tab order, and the save dialog's settings. Connects no handler; the
// folder trees are made inactive, for the window to activate once its
// handlers are in place. The size given is the client size; the frame is
// known only once the window is shown.
void BuildFormLayout(QWidget& form, const TShellSources& shell, TSaveDialog& saveDialog);

// Where a window with the outer rectangle `frame` goes on a screen whose
// free area is `area`: where it is when it fits; otherwise moved, as little
// as it takes, to lie inside; a window larger than the area is also made no
// larger than the area, so that its caption and borders can be reached.
QRect PlaceOnScreen(const QRect& frame, const QRect& area);
