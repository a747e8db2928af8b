#pragma once
// What the main window tells assistive technology beyond the names and descriptions its
// form gives the controls: the outcome of each check-in.
#include "rollcall.h"

class QLabel;

// Announces the outcome of one Enter on the message label, once: a label tells of a new text
// itself, so a name change is sent here only when the check-in left the text as it was
// (`textBefore`); an unknown ID gets an alert as well.
void announceCheckIn(QLabel* message, const QString& textBefore,
                     core::CheckInResult::Outcome outcome);
