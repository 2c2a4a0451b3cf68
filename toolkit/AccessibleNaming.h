#pragma once

#include <QAccessible>
#include <QList>

#include <utility>

class QAccessibleInterface;
class QLabel;
class QString;
class QWidget;

// How assistive technology learns a control's name and the label that gives
// it. Qt relates a label only to its buddy, the one control its access key
// focuses; a caption of this program may name several controls (a tree, a
// list and a path below one caption), so the tie is kept here, and each
// control's accessible interface reports it.

// What assistive technology reads as a control's name: the accessible name
// set on it, else its own text (own).
QString AccessibleNameOr(const QWidget& control, const QString& own);

// Notes caption as the label that names control. A later call replaces it.
// The caption may go first: the control then has none.
void SetCaptionOf(QWidget& control, QLabel& caption);
// The label noted for control; null for none.
QLabel* CaptionOf(const QWidget& control);

// The caption of control as its label (QAccessible::Label), for an
// interface's relations(match); empty when match asks for no labels or
// control has no caption.
QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> CaptionRelations(
    const QWidget& control, QAccessible::Relation match);
