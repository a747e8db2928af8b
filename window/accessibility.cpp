#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

// The notification that carries the outcome to a screen reader.
class CheckInNotice : public QWidget {
    Q_OBJECT
  public:
    explicit CheckInNotice(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("CheckInNotice"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 1, 1);
        lower();
    }
};

QAccessibleInterface* noticeFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("CheckInNotice") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

// The notice is a child of the window, not of the ID box's tab page: showing a tab shows
// its page's children anew, which would tell the last outcome again, and an outcome told
// while another tab is shown (an undo from the menu) would not be told at all.
CheckInNotice* noticeOf(QWidget* idBox) {
    return idBox->window()->findChild<CheckInNotice*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

QString spokenProgress(const QString& progress) {
    const QStringList counts = progress.split(u'／');
    if (counts.size() != 2 || counts[0].isEmpty() || counts[1].isEmpty())
        return progress;
    return counts[1] + QStringLiteral("人中") + counts[0] + u'人';
}

QString checkInSpeech(const core::CheckInResult& r) {
    using Outcome = core::CheckInResult::Outcome;
    if ((r.outcome != Outcome::Found && r.outcome != Outcome::NotFound) || !r.message)
        return {};
    // The message holds one line per field, "heading ： value", each after a CR; an unknown
    // ID's message is its text after empty lines.
    static const QString separator = QStringLiteral(" ： ");
    QStringList parts;
    for (const QString& line : r.message->split(u'\r', Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(separator);
        if (at < 0) {
            parts << line;
            continue;
        }
        const QString value = line.mid(at + separator.size()).trimmed();
        if (!value.isEmpty())
            parts << line.first(at).trimmed() + u' ' + value;
    }
    QString words = parts.join(u'、');
    if (r.outcome == Outcome::Found && r.progress) {
        if (!words.isEmpty() && !words.endsWith(u'。'))
            words += u'。';
        words += spokenProgress(*r.progress);
    }
    return words;
}

namespace {

void announce(QWidget* idBox, const QString& words) {
    if (words.isEmpty())
        return;
    auto* notice = noticeOf(idBox);
    if (!notice) {
        static const bool installed = [] {
            QAccessible::installFactory(noticeFactory);
            return true;
        }();
        Q_UNUSED(installed);
        notice = new CheckInNotice(idBox->window());
    }
    notice->setAccessibleName(words);
    // Shown anew for each outcome, the same words included: appearing is what is presented.
    notice->hide();
    notice->show();
}

} // namespace

void announceCheckIn(QWidget* idBox, const core::CheckInResult& r) {
    announce(idBox, checkInSpeech(r));
}

QString undoSpeech(const core::UndoResult& r) {
    if (!r.undone)
        return {};
    // The fields and the progress are said as after a check-in.
    core::CheckInResult fields;
    fields.outcome = core::CheckInResult::Outcome::Found;
    fields.message = r.fields;
    fields.progress = r.progress;
    return core::kUndoneMessage + u'。' + checkInSpeech(fields);
}

void announceUndo(QWidget* idBox, const core::UndoResult& r) {
    announce(idBox, undoSpeech(r));
}

void withdrawCheckIn(QWidget* idBox) {
    if (auto* notice = noticeOf(idBox); notice && !notice->isHidden()) {
        notice->hide();
        notice->setAccessibleName(QString());
    }
}

#include "accessibility.moc"
