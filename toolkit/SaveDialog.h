#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>

class QFileDialog;
class QWidget;

// The platform's save-file dialog: Qt's own (not the desktop's) dialog, so it
// looks and behaves the same everywhere and can be driven offscreen. It asks
// before overwriting an existing file and can be resized. The name and the
// filter last accepted are proposed again by the next Execute, for as long
// as the object lives.
class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* owner = nullptr);
    ~TSaveDialog();
    TSaveDialog(const TSaveDialog&) = delete;
    TSaveDialog& operator=(const TSaveDialog&) = delete;

    // Added when the user types a name without extension ("log").
    void SetDefaultExt(const QString& ext) { FDefaultExt = ext; }
    // The proposal of the next Execute.
    void SetFileName(const QString& name) { FFileName = name; }
    // Qt name filters ("Logdateien (*.log)", ...); the first is selected until
    // the user accepts another.
    void SetFilters(const QStringList& filters);

    // Shows the dialog modally; true when the user accepted a file.
    bool Execute();
    // The file chosen by the last accepted Execute (or the proposal) as
    // file-system bytes.
    std::string FileName() const;

private:
    QWidget* Owner;
    QPointer<QFileDialog> Dialog;
    QString FDefaultExt;
    QString FFileName;
    QStringList FFilters;
    QString FFilter;
};
