#pragma once
// The tones of a check-in and their setting: the menu "設定(&T)" with the checkable item
// "音で知らせる(&B)", on unless the user switched it off, remembered between runs.
#include "rollcall.h"

#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

class CheckInSounds : public QObject {
    Q_OBJECT
  public:
    explicit CheckInSounds(QObject* parent = nullptr);

    // Puts the settings menu into the menu bar before `before`.
    void addMenu(QMenuBar* bar, QAction* before);
    QMenu* menu() const { return menu_; }
    QAction* action() const { return action_; }

    bool enabled() const;
    void setEnabled(bool on);

    // The tone for the outcome of one Enter: a found student or an unknown ID. An ignored
    // repeat, a missing roll and a count that is not a number have none.
    void checkedIn(core::CheckInResult::Outcome outcome) const;

  private:
    QMenu* menu_ = nullptr;
    QAction* action_ = nullptr;
};

// Where the setting is kept: the user's settings of the program.
extern const char* const kSoundSettingKey;
