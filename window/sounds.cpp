/*
 * Plays a tone for the outcome of a check-in if the user's setting allows it, and keeps that
 * setting between runs. The checkable action holds the on/off state: the menu shows it, enabled()
 * and setEnabled() go through it, and its toggled signal writes a change to the settings.
 */
#include "sounds.h"

#include "tones.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

const char* const kSoundSettingKey = "checkIn/sound";

namespace {

QSettings userSettings() {
    return QSettings(QStringLiteral("Varnolt"), QStringLiteral("Varnolt"));
}

} // namespace

CheckInSounds::CheckInSounds(QObject* parent) : QObject(parent) {
    action_ = new QAction(QStringLiteral("音で知らせる(&B)"), this);
    action_->setObjectName(QStringLiteral("Beep"));
    action_->setCheckable(true);
    // Set before toggled is connected, so that loading the value does not write it back. With
    // nothing stored yet the sound is on.
    action_->setChecked(userSettings().value(QLatin1String(kSoundSettingKey), true).toBool());
    connect(action_, &QAction::toggled, this,
            [](bool on) { userSettings().setValue(QLatin1String(kSoundSettingKey), on); });
}

void CheckInSounds::addMenu(QMenuBar* bar, QAction* before) {
    menu_ = new QMenu(QStringLiteral("設定(&T)"), bar);
    menu_->setObjectName(QStringLiteral("T1"));
    menu_->addAction(action_);
    bar->insertMenu(before, menu_);
}

bool CheckInSounds::enabled() const {
    return action_->isChecked();
}

void CheckInSounds::setEnabled(bool on) {
    action_->setChecked(on);
}

void CheckInSounds::checkedIn(core::CheckInResult::Outcome outcome) const {
    using Outcome = core::CheckInResult::Outcome;
    TonePlayer* player = appTonePlayer();
    if (!player || !enabled())
        return;
    if (outcome == Outcome::Found)
        player->play(Tone::Found);
    else if (outcome == Outcome::NotFound)
        player->play(Tone::NotFound);
}
