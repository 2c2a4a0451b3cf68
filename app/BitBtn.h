#pragma once

#include <QPushButton>

// A button of the window ("button with glyph"): Space and Enter both press
// it while it has the keyboard focus, as on every desktop. (Qt's own push
// button takes Enter only as a dialog's default button.)
class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    TBitBtn(const QString& caption, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
