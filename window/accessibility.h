#pragma once
// What the main window tells assistive technology: names and descriptions of its controls,
// the roll and history grids as tables, and the outcome of each check-in.
#include "rollcall.h"

class QLabel;
class TForm1;

void describeForAccessibility(TForm1& form);

// Announces the outcome of one Enter on the message label: its text changed (even when it is
// the same text as before), and for an unknown ID an alert as well.
void announceCheckIn(QLabel* message, core::CheckInResult::Outcome outcome);
