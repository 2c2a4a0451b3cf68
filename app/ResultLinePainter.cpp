/*
 * Paints one result list line as plain text in its colour on the list's background, with no
 * selection look.
 */
#include "ResultLinePainter.h"

#include "ListBox.h"

#include <QPainter>
#include <QPalette>

void PaintResultLine(QPainter& canvas, const TListBox& list, int index, const QRect& rect) {
    const TZeilenfarbe* colour = list.Items().Colour(index);
    const QPalette& palette = list.palette();
    // The whole rect is filled first, so nothing painted before shows through the text.
    canvas.fillRect(rect, palette.color(QPalette::Base));
    canvas.setPen(colour ? QColor(colour->Red(), colour->Green(), colour->Blue())
                         : palette.color(QPalette::Text));
    canvas.setFont(list.font());
    canvas.drawText(rect.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    list.Items().DisplayText(index));
}
