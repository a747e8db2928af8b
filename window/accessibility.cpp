#include "accessibility.h"

#include "gridaccessible.h"
#include "stringgrid.h"
#include "unit1.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

void describeForAccessibility(TForm1& f) {
    installGridAccessibility();
    f.Edit1->setAccessibleName(QStringLiteral("学生ID"));
    f.Edit1->setAccessibleDescription(
        QStringLiteral("学生のIDを入力して Enter キーを押すと出欠を登録します"));
    // The labels keep their text as their name, so that it is what is read; the description
    // says what the text is.
    f.LabelMessage->setAccessibleDescription(QStringLiteral("登録の結果"));
    f.LabelCount->setAccessibleDescription(QStringLiteral("確認済みの人数／名簿の人数"));
    f.RadioButton1->setAccessibleDescription(QStringLiteral("名簿の全員を表示します"));
    f.RadioButton2->setAccessibleDescription(
        QStringLiteral("まだ確認していない学生だけを表示します"));
    const QString sortHint =
        QStringLiteral("見出しをクリックするか、メニュー キーで開くメニューで列の順に並べ替えます");
    f.StringGrid1->setAccessibleName(QStringLiteral("名簿（全て）"));
    f.StringGrid1->setAccessibleDescription(sortHint);
    f.StringGrid2->setAccessibleName(QStringLiteral("名簿（未確認のみ）"));
    f.StringGrid2->setAccessibleDescription(sortHint);
    f.StringGrid3->setAccessibleName(QStringLiteral("履歴"));
    f.StringGrid3->setAccessibleDescription(QStringLiteral("受け付けたID、新しいものが上"));
}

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
