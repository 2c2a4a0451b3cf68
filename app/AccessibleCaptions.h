#pragma once

#include <initializer_list>

class QLabel;
class QString;
class QWidget;

// What assistive technology reads as a control's name: the accessible name
// set on it, else its own text (own).
QString AccessibleNameOr(const QWidget& control, const QString& own);

// Tells assistive technology which label names which controls. Each control
// that is not a label itself takes the caption's text as its accessible name
// (Qt's item views take no name from a label beside them); a folder tree's
// hidden column header is named after it too, instead of Qt's "1". The
// caption reports the controls as labelled by it (QAccessible::Labelled),
// and a label among them, such as a counter's value or a path, reports the
// caption as its label (QAccessible::Label). The caption's text is read
// once, here: captions do not change.
void RelateCaption(QLabel& caption, std::initializer_list<QWidget*> controls);
