#include "accessibility.h"

#include <QAccessible>
#include <QLabel>

void announceCheckIn(QLabel* message, const QString& textBefore,
                     core::CheckInResult::Outcome outcome) {
    using Outcome = core::CheckInResult::Outcome;
    if (outcome != Outcome::Found && outcome != Outcome::NotFound)
        return;
    if (message->text() == textBefore) {
        QAccessibleEvent changed(message, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    if (outcome == Outcome::NotFound) {
        QAccessibleEvent alert(message, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}
