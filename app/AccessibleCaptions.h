#pragma once

#include <initializer_list>

class QLabel;
class QWidget;

// Tells assistive technology which label names which controls. Each control
// that is not a label itself and has no accessible name of its own takes the
// caption's text as its name (Qt's item views take no name from a label
// beside them). The caption
// reports the controls as labelled by it (QAccessible::Labelled), and each
// control reports the caption as its label (QAccessible::Label): a label
// among them, such as a counter's value or a path, here; the trees and lists
// in their own interfaces (see CaptionRelations). The caption's text is read
// once, here: captions do not change.
void RelateCaption(QLabel& caption, std::initializer_list<QWidget*> controls);
