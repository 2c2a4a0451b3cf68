#pragma once

#include <QRect>

class QPainter;
class TListBox;

// Draws line `index` of the result list into `rect`: the text in the colour
// of the line's colour object (the list's text colour for a line without
// one) on the list's own background, 20 pixels in from the left edge and at
// the top edge. The line's state does not matter: a selected line looks like
// any other, so red stays red when selected.
void PaintResultLine(QPainter& canvas, const TListBox& list, int index, const QRect& rect);
