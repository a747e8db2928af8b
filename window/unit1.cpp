#include "unit1.h"

#include "about.h"
#include "accessibility.h"
#include "dialogs.h"
#include "error.h"
#include "gridaccessible.h"
#include "loadprogress.h"
#include "requests.h"
#include "rollfiles.h"
#include "sort.h"
#include "sortmenu.h"
#include "sounds.h"
#include "stringgrid.h"
#include "text8.h"
#include "ui_unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

const QString TForm1::kOpenFilter = QStringLiteral("Excel (*.xlsx *.xls);;csv (*.csv)");
const QString TForm1::kSaveFilter = QStringLiteral("csv (*.csv)");

namespace {

// The design's faces in order of preference, with the installed ones only, decided once: a
// face that is not installed would be searched for again with every font made from it. One
// list of the installed families serves every face; QFontDatabase::hasFamily would first
// pass each name through fontconfig's substitution rules, about a million instructions a face.
QStringList installedFaces(const QStringList& preferred) {
    QStringList installed = QFontDatabase::families();
    for (QString& family : installed) // "Family [Foundry]" where two foundries make one
        if (const qsizetype bracket = family.indexOf(QLatin1String(" [")); bracket > 0)
            family.truncate(bracket);
    QStringList faces;
    for (const QString& face : preferred)
        if (installed.contains(face, Qt::CaseInsensitive))
            faces << face;
    return faces.isEmpty() ? preferred : faces;
}

QFont faceOf(const QStringList& faces, int points) {
    QFont f;
    f.setFamilies(faces);
    f.setPointSize(points);
    return f;
}

// "Tahoma", or a face of the system where it is missing.
QFont uiFont(int points) {
    static const QStringList faces =
        installedFaces({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                        QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    return faceOf(faces, points);
}

// "メイリオ", or a Japanese face of the system where it is missing.
QFont meiryo(int points) {
    static const QStringList faces = installedFaces(
        {QStringLiteral("メイリオ"), QStringLiteral("Meiryo"), QStringLiteral("IPAPGothic"),
         QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")});
    return faceOf(faces, points);
}

// Runs a handler; an error that escapes it reaches the standard error box, and the end of the
// session stops it quietly. True when the handler ran to its end.
template <typename F> bool guarded(Dialogs& dialogs, QWidget* parent, F&& f) {
    try {
        f();
        return true;
    } catch (...) {
        showCaughtError(dialogs, parent);
    }
    return false;
}

} // namespace

TForm1::TForm1(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), ui(std::make_unique<Ui::TForm1>()),
      recovery_(core::RecoveryStore::defaultFolder()) {
    rc_.setJournal(&recovery_);
    // Before the controls exist: with a screen reader running, each grid's accessible object
    // is made as the form is set up, and one made before the factory is no table.
    installGridAccessibility();
    ui->setupUi(this);
    requests_ = std::make_unique<Requests>(this);
    setWindowIcon(programIcon());
    setFont(uiFont(8));
    sounds_ = new CheckInSounds(this);
    sounds_->addMenu(ui->MainMenu1, ui->H1->menuAction());
    setUpControls();
    for (StringGrid* g : {ui->StringGrid1, ui->StringGrid2})
        new SortMenu(g, [this](QPoint p) { SortGridsByColumn(p); });
    resize(560, 370 + ui->MainMenu1->sizeHint().height());
    AboutBox = new TAboutBox(this);
    historyRetry_ = new QTimer(this);
    historyRetry_->setInterval(3000);
    connect(historyRetry_, &QTimer::timeout, this, [this] {
        // Not while a request is in progress: its busy wait's worker may own the recovery
        // data, and its question or notice is the one on screen. The next tick tries again.
        if (!requests_->inProgress())
            retryHistory();
    });
    FormCreate();
}

TForm1::~TForm1() {
    if (!destroyed_) {
        hide();
        FormDestroy();
    }
    requests_->shutDown();
}

// What the form cannot hold: the faces with their fallbacks, the tables, the colours, the
// handlers and the event filters.
void TForm1::setUpControls() {
    connect(ui->Open, &QAction::triggered, this, &TForm1::OpenClick);
    connect(ui->Save, &QAction::triggered, this, &TForm1::SaveClick);
    connect(ui->Exit, &QAction::triggered, this, &TForm1::ExitClick);
    connect(ui->About, &QAction::triggered, this, &TForm1::AboutClick);
    connect(ui->Undo, &QAction::triggered, this, &TForm1::UndoClick);

    ui->PageControl1->setFont(uiFont(14));
    // A card or barcode reader types plain characters: no input method may turn them into
    // full-width or kana text.
    ui->Edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
    // The box holds one line, as a single-line box does: a paste keeps its first line.
    connect(ui->Edit1, &QLineEdit::textChanged, this, [this](const QString& text) {
        const auto brk = std::find_if(text.begin(), text.end(),
                                      [](QChar c) { return c == u'\r' || c == u'\n'; });
        if (brk != text.end())
            ui->Edit1->setText(text.first(brk - text.begin()));
    });
    ui->Edit1->installEventFilter(this);
    ui->LabelCount->setFont(meiryo(11));
    ui->LabelMessage->setFont(meiryo(16));
    ui->LabelMessage->setBackgroundRole(QPalette::Button);
    message_ = ui->LabelMessage->text();
    setPanelColour(PanelColour::BtnHighlight);

    for (QWidget* w : {static_cast<QWidget*>(ui->RadioButton1),
                       static_cast<QWidget*>(ui->RadioButton2), static_cast<QWidget*>(ui->Label1)})
        w->setFont(uiFont(10));
    QPalette red = ui->Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    ui->Label1->setPalette(red);
    connect(ui->RadioButton1, &QRadioButton::clicked, this, &TForm1::RadioButton1Click);
    connect(ui->RadioButton2, &QRadioButton::clicked, this, &TForm1::RadioButton2Click);

    ui->StringGrid1->setTable(&rc_.fullRoll());
    ui->StringGrid2->setTable(&rc_.pendingRoll());
    ui->StringGrid3->setTable(&rc_.historyTable());
    for (StringGrid* g : {ui->StringGrid1, ui->StringGrid2, ui->StringGrid3})
        g->setFont(meiryo(11));
    for (StringGrid* g : {ui->StringGrid1, ui->StringGrid2}) {
        g->setDrawCell([this, g](QPainter& p, int c, int r, const QRect& rect) {
            drawRollCell(g, p, c, r, rect);
        });
    }
    connect(ui->StringGrid1, &StringGrid::mouseUp, this, &TForm1::StringGrid1MouseUp);
    connect(ui->StringGrid2, &StringGrid::mouseUp, this, &TForm1::StringGrid2MouseUp);
    // Files are dropped on the full roll's cells.
    ui->StringGrid1->viewport()->setAcceptDrops(true);
    ui->StringGrid1->viewport()->installEventFilter(this);

    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        withdrawCheckIn(ui->Edit1); // told once, when it happened
        if (!settingTab_)
            PageControl1Change();
    });
}

void TForm1::setTabIndex(int index) {
    settingTab_ = true;
    ui->PageControl1->setCurrentIndex(index);
    settingTab_ = false;
}

void TForm1::FormCreate() {
    rc_.FormCreate();
    refreshGrids();
}

void TForm1::FormShow() {
    setTabIndex(1);
}

void TForm1::FormResize() {
    ArrangeGrids();
}

void TForm1::FormDestroy() {
    destroyed_ = true;
    // A work still running is cancelled and waited for: nothing of it is applied.
    requests_->shutDown();
    if (unattended_)
        return; // nothing can be asked; the recovery data holds what is unsaved
    bool declined = declined_;
    if (!closeAnswered_) {
        // The window ended without its close event: there is no window to stay, so
        // キャンセル keeps the data for the next start.
        guarded(dialogs_, this, [&] { declined = AskSaveRoll() == SaveAnswer::Declined; });
    }
    if (unattended_)
        return;
    // A clean end leaves nothing to restore: saved, declined, or nothing changed. hist.txt
    // lines that still cannot be written stay in the recovery data for a later start.
    historyRetry_->stop();
    if ((declined || !rc_.modified()) && rc_.writeUnwrittenHistory().ok)
        recovery_.discard();
}

void TForm1::endUnattended() {
    unattended_ = true;
    // A running work is cancelled (a load applies nothing) and no waiting request starts.
    requests_->stop();
    dialogs_.requestEnd();
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (unattended_ || closeAnswered_) {
        e->accept();
        return;
    }
    if (requests_->inProgress()) {
        // Quitting during a request: its wait is cancelled (a load applies nothing), and the
        // closing question comes as soon as it has ended, before any request still waiting.
        e->ignore();
        requests_->cancelWait();
        if (!closeWaiting_) {
            closeWaiting_ = true;
            requests_->submitFirst([this](const Requests::Done&) {
                closeWaiting_ = false;
                if (answerClose())
                    close();
            });
        }
        return;
    }
    if (answerClose())
        e->accept();
    else
        e->ignore();
}

bool TForm1::answerClose() {
    // The save question comes while the window is still there, so that キャンセル keeps it
    // open with its counts. A save that failed keeps it open too.
    SaveAnswer answer = SaveAnswer::Cancelled;
    const bool ran = guarded(dialogs_, this, [&] { answer = AskSaveRoll(); });
    if (unattended_)
        return true; // the session ended while the question was open
    if (!ran || answer == SaveAnswer::Cancelled)
        return false;
    closeAnswered_ = true;
    declined_ = answer == SaveAnswer::Declined;
    // The window goes: a request still waiting has nowhere to run.
    requests_->stop();
    return true;
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!e->spontaneous())
        FormShow();
    // The frame may come only after the window manager has taken the window.
    QTimer::singleShot(0, this, [this] { arrangeIfFrameChanged(); });
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    FormResize();
}

void TForm1::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    // A window manager that adds or changes the frame moves the client area.
    arrangeIfFrameChanged();
}

void TForm1::arrangeIfFrameChanged() {
    if (frameGeometry().size() != arrangedFor_)
        ArrangeGrids();
}

void TForm1::setMessage(const QString& text) {
    message_ = text;
    // Each line break of the message starts a new line of the label: CR LF, a lone CR or a
    // lone LF is one break.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    ui->LabelMessage->setText(shown);
}

void TForm1::setPanelColour(PanelColour colour) {
    panel_ = colour;
    QPalette pal = ui->Panel2->palette();
    pal.setColor(QPalette::Window, colour == PanelColour::Red
                                       ? QColor(Qt::red)
                                       : QApplication::palette().color(QPalette::Light));
    ui->Panel2->setPalette(pal);
}

void TForm1::refreshGrids() {
    for (StringGrid* g : {ui->StringGrid1, ui->StringGrid2, ui->StringGrid3})
        g->tableChanged();
    ui->Undo->setEnabled(rc_.canUndo()); // the tables changed: so may what can be taken back
}

void TForm1::PageControl1Change() {
    if (ui->PageControl1->currentIndex() != 0)
        return;
    ui->Edit1->setFocus();
    rc_.prepareRegistration();
    setPanelColour(PanelColour::BtnHighlight);
    setMessage(QString());
}

void TForm1::Edit1KeyPress(QChar& key) {
    if (key != QChar(13))
        return;
    guarded(dialogs_, this, [this] {
        using Outcome = core::CheckInResult::Outcome;
        const core::CheckInResult r = rc_.checkIn(ui->Edit1->text());
        if (r.outcome == Outcome::NoRoll)
            confirm(dialogs_, this, core::kNoRollMessage);
        if (r.message)
            setMessage(*r.message);
        if (r.outcome == Outcome::Found || r.outcome == Outcome::NotFound)
            setPanelColour(r.outcome == Outcome::NotFound ? PanelColour::Red
                                                          : PanelColour::BtnHighlight);
        if (r.progress)
            ui->LabelCount->setText(*r.progress);
        // A count that could not be raised leaves the ID in the box, to be entered again.
        if (r.outcome != Outcome::CountNotInteger)
            ui->Edit1->clear();
        sounds_->checkedIn(r.outcome);
        announceCheckIn(ui->Edit1, r);
        refreshGrids();
        if (!r.errorText.isEmpty())
            showStandardError(dialogs_, this, r.errorText);
        if (r.history)
            reportHistory(*r.history);
        reportRecovery();
    });
}

void TForm1::reportRecovery() {
    switch (recovery_.takeNews()) {
    case core::RecoveryStore::News::None:
        return;
    case core::RecoveryStore::News::Lost:
        confirm(dialogs_, this,
                QStringLiteral("復元用のデータを書き込めません。\n%1\n書き込めるようになるまで、"
                               "出欠はこの画面にだけ残ります。")
                    .arg(recovery_.failure()));
        return;
    case core::RecoveryStore::News::Back:
        confirm(dialogs_, this,
                QStringLiteral("復元用のデータを再び書き込めるようになりました。"
                               "これまでの出欠はすべて書き込まれています。"));
        return;
    case core::RecoveryStore::News::Remade:
        confirm(
            dialogs_, this,
            QStringLiteral("復元用のフォルダーが見つからなくなったため、新しく作りました。\n%1\n"
                           "これまでの出欠はすべて書き込まれています。")
                .arg(QDir::toNativeSeparators(QFileInfo(recovery_.dataPath()).path())));
        return;
    }
}

void TForm1::reportHistory(const core::HistoryWrite& write) {
    // Lines that wait are tried again every few seconds, not only at the next check-in.
    if (rc_.unwrittenHistory().isEmpty())
        historyRetry_->stop();
    else if (!historyRetry_->isActive())
        historyRetry_->start();
    if (write.ok) {
        historyWarned_ = false;
        if (write.caughtUp > 0)
            confirm(dialogs_, this,
                    QStringLiteral("書き込めなかった履歴 %1 行を hist.txt に書き込みました。")
                        .arg(write.caughtUp));
        return;
    }
    // Once per run of failures: the next check-in is not held up by the same warning.
    if (historyWarned_)
        return;
    historyWarned_ = true;
    confirm(dialogs_, this,
            QStringLiteral("履歴ファイル hist.txt に書き込めません。\n%1\n%2")
                .arg(QDir::toNativeSeparators(QFileInfo(write.path).absolutePath()), write.reason));
}

void TForm1::retryHistory() {
    // Not inside a dialog or a busy wait: a notice there would stack on it, and a scan or a
    // restore on the worker owns the recovery data meanwhile.
    if (destroyed_ || QThread::currentThread()->loopLevel() > 1)
        return;
    guarded(dialogs_, this, [this] {
        reportHistory(rc_.writeUnwrittenHistory());
        reportRecovery();
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ui->Edit1 && e->type() == QEvent::ShortcutOverride) {
        // Ctrl+Z in the empty box takes back a check-in; with text it is the box's own undo.
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Z) &&
            ui->Edit1->text().isEmpty()) {
            e->ignore();
            return true; // not overridden: the window's shortcut runs
        }
    }
    if (watched == ui->Edit1 && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        // With nothing to take back the shortcut is off: the empty box must not bring back
        // the ID it was emptied of, to be entered again by mistake.
        if (k->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Z) &&
            ui->Edit1->text().isEmpty())
            return true;
        const auto ctrl = [k](Qt::Key key) {
            return k->key() == key && (k->modifiers() & Qt::ControlModifier) &&
                   !(k->modifiers() & (Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier));
        };
        // Readers end a code with CR (Return, Ctrl+M), LF (Ctrl+J) or CR LF. An LF on an empty
        // box is the second half of a CR LF, whose CR has emptied it: no second Enter.
        const bool lf = ctrl(Qt::Key_J) || k->text() == u"\n";
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || ctrl(Qt::Key_M) ||
            (lf && !ui->Edit1->text().isEmpty())) {
            QChar key(13);
            Edit1KeyPress(key);
        }
        return false;
    }
    if (watched == ui->StringGrid1->viewport()) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDropEvent*>(e);
            if (d->mimeData()->hasUrls()) {
                d->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            QStringList paths;
            for (const QUrl& url : d->mimeData()->urls()) {
                if (url.isLocalFile())
                    paths << url.toLocalFile();
            }
            d->acceptProposedAction();
            DropFiles(paths);
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void TForm1::DropFiles(const QStringList& paths) {
    raise();
    activateWindow();
    if (!paths.isEmpty())
        LoadRoll(paths.constFirst()); // only the first file of a drop is loaded
}

void TForm1::OpenFiles(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    requests_->submit([this, paths](const Requests::Done& done) {
        guarded(dialogs_, this, [&] {
            if (paths.size() > 1) {
                QStringList left;
                for (const QString& p : paths.sliced(1))
                    left << QDir::toNativeSeparators(p);
                confirm(
                    dialogs_, this,
                    QStringLiteral("名簿は一度に一つだけ開きます。次のファイルは開きません。\n%1")
                        .arg(left.join(u'\n')));
            }
        });
        if (!unattended_)
            loadNow(paths.constFirst(), done);
    });
}

void TForm1::RadioButton1Click() {
    guarded(dialogs_, this, [this] {
        ui->StringGrid1->show();
        ui->StringGrid2->hide();
    });
}

void TForm1::RadioButton2Click() {
    guarded(dialogs_, this, [this] {
        ui->StringGrid1->hide();
        ui->StringGrid2->show();
    });
}

void TForm1::drawRollCell(StringGrid* grid, QPainter& p, int col, int row, const QRect& r) {
    const int align = (row == 0 || col == 0) ? Qt::AlignHCenter : Qt::AlignLeft;
    const QString text = core::fromText8(core::toText8(grid->table().cell(col, row)));
    p.fillRect(r, grid->palette().color(QPalette::Base));
    p.setFont(grid->font()); // メイリオ 11 pt, set on the grid once
    p.setPen(grid->palette().color(QPalette::Text));
    // Plain text: an "&" is drawn as it stands, never as an access key.
    p.drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void TForm1::ArrangeGrids() {
    const int W = frameGeometry().width();
    const int H = frameGeometry().height();
    arrangedFor_ = frameGeometry().size();
    for (StringGrid* g : {ui->StringGrid1, ui->StringGrid2, ui->StringGrid3})
        g->resize(g->width(), std::max(0, H - 140));
    // Width W - 40; column 0 fixed, the others share what is left after `reserve`.
    auto arrange = [W](StringGrid* g, int firstWidth, int reserve) {
        const int w = W - 40;
        g->resize(std::max(0, w), g->height());
        const int n = g->table().colCount();
        const int q = (w - reserve) / (n - 1);
        std::vector<int> widths(static_cast<size_t>(n), q);
        widths[0] = firstWidth;
        g->setColWidths(std::move(widths)); // the scroll bars follow once, not per column
    };
    arrange(ui->StringGrid1, 50, 80);
    arrange(ui->StringGrid2, 50, 80);
    arrange(ui->StringGrid3, 100, 130);
}

void TForm1::StringGrid1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint p) {
    SortGridsByColumn(p);
}

void TForm1::StringGrid2MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint p) {
    SortGridsByColumn(p);
}

void TForm1::SortGridsByColumn(QPoint p) {
    guarded(dialogs_, this, [&] {
        for (StringGrid* g : {ui->StringGrid1, ui->StringGrid2}) {
            const auto cell = g->cellAt(p);
            if (!cell || cell->row != 0)
                continue;
            rc_.sortTable(g == ui->StringGrid1 ? 0 : 1, cell->col);
            g->tableChanged();
        }
        ui->Undo->setEnabled(rc_.canUndo());
        reportRecovery();
    });
}

void TForm1::OpenClick() {
    requests_->submit([this](const Requests::Done& done) {
        QString path;
        if (guarded(dialogs_, this, [&] { path = dialogs_.openFile(this, kOpenFilter); }) &&
            !path.isEmpty())
            loadNow(path, done); // within this request: nothing comes between
    });
}

void TForm1::LoadRoll(const QString& path) {
    requests_->submit([this, path](const Requests::Done& done) { loadNow(path, done); });
}

void TForm1::loadNow(const QString& path, Requests::Done done) {
    guarded(dialogs_, this, [&] {
        if (AskSaveRoll() == SaveAnswer::Cancelled)
            return; // the roll on screen stays, with its counts
        const files::RollBranch branch = files::branchFor(path);
        if (branch == files::RollBranch::None) {
            confirm(dialogs_, this, QStringLiteral("Excelファイルを指定してください。"));
            return;
        }
        setTabIndex(1);
        // As wide as its text needs in whichever face the system gave it.
        const QSize hint = ui->Label1->sizeHint();
        ui->Label1->resize(std::max(ui->Label1->width(), hint.width()),
                           std::max(ui->Label1->height(), hint.height()));
        ui->Label1->show();
        ui->Label1->repaint(); // painted now: the read may take a while
        // Read on a worker: the window repaints, and the user may cancel a long load. The
        // parsed roll is applied here, on this thread, once the worker has ended.
        auto parsed = std::make_shared<files::ParsedRoll>();
        requests_->runBusy(
            [parsed, path, branch](const std::atomic<bool>& cancel) {
                *parsed = files::parseRollFile(path, branch, &cancel);
            },
            [this, parsed, path, branch, done](const BusyOutcome& end) {
                showLoadOutcome(path, branch, *parsed, end);
            });
    });
}

void TForm1::showLoadOutcome(const QString& path, files::RollBranch branch,
                             const files::ParsedRoll& parsed, const BusyOutcome& end) {
    guarded(dialogs_, this, [&] {
        files::LoadOutcome out;
        if (end.error) {
            // Memory running out, or another error of the read: the roll on screen stays.
            out.reason = busyErrorText(end.error);
        } else if (end.cancelled) {
            // Even a load that was complete when the user cancelled it is dropped: what the
            // user sees is what the user chose.
            out.cancelled = true;
        } else {
            files::applyParsedRoll(rc_, parsed);
            out = parsed.outcome;
        }
        using Kind = files::LoadOutcome::Kind;
        if (out.cancelled) {
            // The roll on screen stays as it was; nothing to report.
        } else if (out.kind == Kind::TooManyRows) {
            confirm(dialogs_, this,
                    branch == files::RollBranch::Csv
                        ? QStringLiteral("1200人までしか対応していません。")
                        : QStringLiteral("1199人までしか対応していません。"));
        } else if (out.kind == Kind::TooManyColumns) {
            confirm(dialogs_, this, out.reason);
        } else if (out.kind == Kind::Unreadable) {
            confirm(dialogs_, this,
                    QStringLiteral("名簿を読み込めませんでした。\n%1\n%2")
                        .arg(QFileInfo(path).fileName(), out.reason));
        }
        ui->LabelCount->setText(rc_.progressText());
        ui->Label1->hide();
        ArrangeGrids();
        refreshGrids();
        reportRecovery();
    });
    ui->Label1->hide(); // also when a message was cut short by the end of the session
}

void TForm1::SaveClick() {
    requests_->submit(
        [this](const Requests::Done&) { guarded(dialogs_, this, [this] { SaveRoll(); }); });
}

bool TForm1::SaveRoll() {
    const QString path = dialogs_.saveFile(this, kSaveFilter, QStringLiteral("csv"), lastSavePath_);
    if (path.isEmpty())
        return false;
    lastSavePath_ = path;
    files::saveRollFile(rc_.fullRoll(), path);
    rc_.markSaved();
    reportRecovery();
    return true;
}

TForm1::SaveAnswer TForm1::AskSaveRoll() {
    if (!rc_.modified())
        return SaveAnswer::Saved;
    const auto answer = confirm(dialogs_, this, QStringLiteral("出欠を保存しますか？"),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No)
        return SaveAnswer::Declined;
    if (answer != QMessageBox::Yes)
        return SaveAnswer::Cancelled; // キャンセル, Esc, the close button
    return SaveRoll() ? SaveAnswer::Saved : SaveAnswer::Cancelled;
}

void TForm1::ExitClick() {
    close();
}

void TForm1::AboutClick() {
    guarded(dialogs_, this, [this] { dialogs_.showModal(AboutBox); });
}

void TForm1::UndoClick() {
    guarded(dialogs_, this, [this] {
        const core::UndoResult r = rc_.undo();
        if (!r.undone)
            return;
        // Neither found nor not found: the panel neutral, no tone.
        setMessage(r.message);
        setPanelColour(PanelColour::BtnHighlight);
        ui->LabelCount->setText(r.progress);
        announceUndo(ui->Edit1, r);
        refreshGrids();
        if (r.history)
            reportHistory(*r.history);
        reportRecovery();
    });
}

void TForm1::OfferRecovery() {
    requests_->submit([this](const Requests::Done& done) { offerNow(done); });
}

void TForm1::offerNow(Requests::Done done) {
    guarded(dialogs_, this, [&] {
        // The data is read on a worker: however much of it there is, the window stays alive.
        // Nothing else touches the store meanwhile: every other request waits.
        auto found = std::make_shared<core::RecoveryStore::Scan>();
        requests_->runBusy(
            [this, found](const std::atomic<bool>& cancel) { *found = recovery_.scan(&cancel); },
            [this, found, done](const BusyOutcome& end) {
                guarded(dialogs_, this, [&] {
                    if (end.error) {
                        showStandardError(dialogs_, this, busyErrorText(end.error));
                        return; // kept for a later start
                    }
                    if (end.cancelled || found->cancelled)
                        return; // what was not read stays for a later start
                    if (!found->setAside.isEmpty())
                        confirm(dialogs_, this,
                                QStringLiteral("復元用のデータが壊れているため、復元できません。\n"
                                               "データは次の場所に残してあります。\n%1")
                                    .arg(found->setAside.join(u'\n')));
                    offerChoice(found->unfinished, done);
                });
            });
    });
}

void TForm1::offerChoice(QList<core::RecoveryStore::Unfinished> left, Requests::Done done) {
    guarded(dialogs_, this, [&] {
        while (!left.isEmpty()) {
            using Action = Dialogs::RecoveryChoice::Action;
            const Dialogs::RecoveryChoice choice = dialogs_.offerRecovery(this, left);
            if (choice.action == Action::Later || choice.index < 0 || choice.index >= left.size())
                return; // kept for a later start
            const core::RecoveryStore::Unfinished chosen = left.takeAt(choice.index);
            if (choice.action == Action::Discard) {
                core::RecoveryStore::remove(chosen.dir);
                continue;
            }
            auto claimed = std::make_shared<std::optional<core::RecoveryStore::Claim>>();
            requests_->runBusy(
                [dir = chosen.dir, claimed](const std::atomic<bool>& cancel) {
                    *claimed = core::RecoveryStore::claim(dir, &cancel);
                },
                [this, claimed, chosen, left, done](const BusyOutcome& end) {
                    guarded(dialogs_, this, [&] {
                        if (end.error) {
                            showStandardError(dialogs_, this, busyErrorText(end.error));
                            return;
                        }
                        if (end.cancelled)
                            return; // the data stays for a later start
                        if (*claimed) {
                            recovery_.takeOver(std::move(**claimed), rc_);
                            showRestoredRoll();
                            reportRecovery();
                            retryHistory(); // lines the ended instance could not write
                            return;         // the others wait for a later start
                        }
                        confirm(dialogs_, this,
                                QStringLiteral("前回の出欠を復元できませんでした。\n%1")
                                    .arg(QDir::toNativeSeparators(chosen.dir)));
                        offerChoice(left, done);
                    });
                });
            return; // goes on once the data is read
        }
    });
}

void TForm1::showRestoredRoll() {
    ui->LabelCount->setText(rc_.progressText());
    ArrangeGrids();
    refreshGrids();
    // A restore continues a roll call: the Registration tab, ready for the next ID, as after
    // a click on its tab (a load shows the Tally tab instead).
    setTabIndex(0);
    PageControl1Change();
}
