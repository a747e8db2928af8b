/*
 * Collects typed pointers to named widgets so that tests can drive them directly. Each ui()
 * overload builds a parts struct, whose constructor looks up every member through partOf(). The
 * structs own nothing and are a snapshot, so they must not be used after the window is gone.
 */
#pragma once
// The controls of the main window and of the About box by their design names, found by
// object name as any client of a widget finds its children.
#include "about.h"
#include "stringgrid.h"
#include "unit1.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

// The search is recursive and matches type as well as name, so a control of another class counts
// as missing. A const parent still yields a mutable child.
template <typename T> T* partOf(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    // qFatal() ends the process, in release builds too, so callers need no null check.
    if (!found)
        qFatal("no control named %s", name);
    return found;
}

// All lookups run at construction: one absent control stops even a test that never uses it.
struct Form1Parts {
    explicit Form1Parts(const TForm1* f)
        : PageControl1(partOf<QTabWidget>(f, "PageControl1")), Panel2(partOf<QFrame>(f, "Panel2")),
          Edit1(partOf<QLineEdit>(f, "Edit1")), LabelCount(partOf<QLabel>(f, "LabelCount")),
          LabelMessage(partOf<QLabel>(f, "LabelMessage")),
          RadioButton1(partOf<QRadioButton>(f, "RadioButton1")),
          RadioButton2(partOf<QRadioButton>(f, "RadioButton2")),
          Label1(partOf<QLabel>(f, "Label1")), StringGrid1(partOf<StringGrid>(f, "StringGrid1")),
          StringGrid2(partOf<StringGrid>(f, "StringGrid2")),
          StringGrid3(partOf<StringGrid>(f, "StringGrid3")),
          MainMenu1(partOf<QMenuBar>(f, "MainMenu1")), Open(partOf<QAction>(f, "Open")),
          Save(partOf<QAction>(f, "Save")), Exit(partOf<QAction>(f, "Exit")),
          About(partOf<QAction>(f, "About")), AboutBox(partOf<TAboutBox>(f, "AboutBox")) {}

    QTabWidget* PageControl1;
    QFrame* Panel2;
    QLineEdit* Edit1;
    QLabel* LabelCount;
    QLabel* LabelMessage;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QLabel* Label1;
    StringGrid* StringGrid1;
    StringGrid* StringGrid2;
    StringGrid* StringGrid3;
    QMenuBar* MainMenu1;
    QAction* Open;
    QAction* Save;
    QAction* Exit;
    QAction* About;
    // Must already be a descendant of the form; pass it to ui() for its own parts.
    TAboutBox* AboutBox;
};

struct AboutBoxParts {
    explicit AboutBoxParts(const TAboutBox* box)
        : ProductName(partOf<QLabel>(box, "ProductName")), Version(partOf<QLabel>(box, "Version")),
          OKButton(partOf<QPushButton>(box, "OKButton")) {}

    QLabel* ProductName;
    QLabel* Version;
    QPushButton* OKButton;
};

inline Form1Parts ui(const TForm1* form) {
    return Form1Parts(form);
}
inline Form1Parts ui(const TForm1& form) {
    return Form1Parts(&form);
}
// The box must not be null, since the lookup calls through it.
inline AboutBoxParts ui(const TAboutBox* box) {
    return AboutBoxParts(box);
}
