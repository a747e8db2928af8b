#include "unit1.h"

#include "about.h"
#include "accessibility.h"
#include "dialogs.h"
#include "error.h"
#include "rollfiles.h"
#include "sort.h"
#include "sortmenu.h"
#include "sounds.h"
#include "stringgrid.h"
#include "text8.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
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
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

const QString TForm1::kOpenFilter = QStringLiteral("Excel (*.xlsx *.xls);;csv (*.csv)");
const QString TForm1::kSaveFilter = QStringLiteral("csv (*.csv)");

namespace {

QFont uiFont(int points) {
    QFont f(QStringLiteral("Tahoma"));
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    f.setPointSize(points);
    return f;
}

// "メイリオ", or a Japanese face of the system where it is missing.
QFont meiryo(int points) {
    QFont f(QStringLiteral("メイリオ"));
    f.setFamilies({QStringLiteral("メイリオ"), QStringLiteral("Meiryo"),
                   QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                   QStringLiteral("Noto Sans CJK JP")});
    f.setPointSize(points);
    return f;
}

QString tabCaption(const QString& text) {
    const QString pad(3, QChar(0x3000));
    return pad + text + pad;
}

// Runs a handler; an error that escapes it reaches the standard error box.
template <typename F> void guarded(Dialogs& dialogs, QWidget* parent, F&& f) {
    try {
        f();
    } catch (...) {
        showCaughtError(dialogs, parent);
    }
}

} // namespace

TForm1::TForm1(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), recovery_(core::RecoveryStore::defaultFolder()) {
    rc_.setRecovery(&recovery_);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quennet"));
    setWindowIcon(programIcon());
    setFont(uiFont(8));
    buildMenu();
    sounds_ = new CheckInSounds(this);
    sounds_->addMenu(MainMenu1, H1->menuAction());
    buildControls();
    for (StringGrid* g : {StringGrid1, StringGrid2})
        new SortMenu(g, [this](QPoint p) { SortGridsByColumn(p); });
    describeForAccessibility(*this);
    resize(560, 370 + MainMenu1->sizeHint().height());
    AboutBox = new TAboutBox(this);
    FormCreate();
}

TForm1::~TForm1() {
    if (!destroyed_) {
        hide();
        FormDestroy();
    }
}

void TForm1::buildMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);
    F1 = MainMenu1->addMenu(QStringLiteral("ファイル(&F)"));
    F1->setObjectName(QStringLiteral("F1"));
    Open = F1->addAction(QStringLiteral("名簿を開く(&O)"), this, &TForm1::OpenClick);
    Save = F1->addAction(QStringLiteral("保存(&S)"), this, &TForm1::SaveClick);
    Exit = F1->addAction(QStringLiteral("終了(&X)"), this, &TForm1::ExitClick);
    H1 = MainMenu1->addMenu(QStringLiteral("ヘルプ(&H)"));
    H1->setObjectName(QStringLiteral("H1"));
    About = H1->addAction(QStringLiteral("About(&A)"), this, &TForm1::AboutClick);
    Open->setObjectName(QStringLiteral("Open"));
    Save->setObjectName(QStringLiteral("Save"));
    Exit->setObjectName(QStringLiteral("Exit"));
    About->setObjectName(QStringLiteral("About"));
}

void TForm1::buildControls() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setFont(uiFont(14));
    setCentralWidget(PageControl1);

    // Registration tab: the ID box above, the message panel below.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* regLayout = new QVBoxLayout(TabSheet1);
    regLayout->setContentsMargins(0, 0, 0, 0);
    regLayout->setSpacing(0);
    Panel1 = new QFrame(TabSheet1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFixedHeight(97);
    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(216, 31, 121, 31);
    // A card or barcode reader types plain characters: no input method may turn them into
    // full-width or kana text.
    Edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
    // The box holds one line, as a single-line box does: a paste keeps its first line.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) {
        const auto brk = std::find_if(text.begin(), text.end(),
                                      [](QChar c) { return c == u'\r' || c == u'\n'; });
        if (brk != text.end())
            Edit1->setText(text.first(brk - text.begin()));
    });
    Edit1->installEventFilter(this);
    Panel2 = new QFrame(TabSheet1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setAutoFillBackground(true);
    auto* msgLayout = new QVBoxLayout(Panel2);
    msgLayout->setContentsMargins(1, 1, 1, 1);
    msgLayout->setSpacing(0);
    LabelCount = new QLabel(QStringLiteral("処理／総数"), Panel2);
    LabelCount->setObjectName(QStringLiteral("LabelCount"));
    LabelCount->setFixedHeight(23);
    LabelCount->setFont(meiryo(11));
    LabelCount->setTextFormat(Qt::PlainText);
    // Clipped inside the panel: what a label shows never changes the window's size.
    LabelCount->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    LabelCount->setMinimumWidth(0);
    LabelMessage = new QLabel(QStringLiteral("メッセージ"), Panel2);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    LabelMessage->setFont(meiryo(16));
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LabelMessage->setAutoFillBackground(true);
    LabelMessage->setBackgroundRole(QPalette::Button);
    LabelMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    msgLayout->addWidget(LabelCount);
    msgLayout->addWidget(LabelMessage, 1);
    regLayout->addWidget(Panel1);
    regLayout->addWidget(Panel2, 1);
    message_ = LabelMessage->text();
    setPanelColour(PanelColour::BtnHighlight);

    // Tally tab.
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    RadioButton1 = new QRadioButton(QStringLiteral("全て"), TabSheet2);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setGeometry(21, 10, 53, 17);
    RadioButton1->setFont(uiFont(10));
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("未確認のみ"), TabSheet2);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    RadioButton2->setGeometry(80, 10, 105, 17);
    RadioButton2->setFont(uiFont(10));
    Label1 = new QLabel(QStringLiteral("処理中です。しばらくお待ちください。"), TabSheet2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(215, 10, 212, 16);
    Label1->setFont(uiFont(10));
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(red);
    Label1->hide();

    StringGrid1 = new StringGrid(&rc_.fullRoll(), TabSheet2);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid2 = new StringGrid(&rc_.pendingRoll(), TabSheet2);
    StringGrid2->setObjectName(QStringLiteral("StringGrid2"));
    for (StringGrid* g : {StringGrid1, StringGrid2}) {
        g->setGeometry(8, 33, 537, 288);
        g->setFont(meiryo(11));
        g->setDrawCell([this, g](QPainter& p, int c, int r, const QRect& rect) {
            drawRollCell(g, p, c, r, rect);
        });
    }
    StringGrid2->hide();
    connect(StringGrid1, &StringGrid::mouseUp, this, &TForm1::StringGrid1MouseUp);
    connect(StringGrid2, &StringGrid::mouseUp, this, &TForm1::StringGrid2MouseUp);
    StringGrid1->setAcceptDrops(true);
    StringGrid1->viewport()->setAcceptDrops(true);
    StringGrid1->viewport()->installEventFilter(this);
    connect(RadioButton1, &QRadioButton::clicked, this, &TForm1::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TForm1::RadioButton2Click);
    QWidget::setTabOrder(StringGrid1, RadioButton1);
    QWidget::setTabOrder(RadioButton1, RadioButton2);
    QWidget::setTabOrder(RadioButton2, StringGrid2);

    // History tab.
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    StringGrid3 = new StringGrid(&rc_.historyTable(), TabSheet3);
    StringGrid3->setObjectName(QStringLiteral("StringGrid3"));
    StringGrid3->setGeometry(8, 32, 537, 297);
    StringGrid3->setFont(meiryo(11));

    PageControl1->addTab(TabSheet1, tabCaption(QStringLiteral("登 録")));
    PageControl1->addTab(TabSheet2, tabCaption(QStringLiteral("集 計")));
    PageControl1->addTab(TabSheet3, tabCaption(QStringLiteral("履 歴")));
    setTabIndex(1);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (!settingTab_)
            PageControl1Change();
    });
}

void TForm1::setTabIndex(int index) {
    settingTab_ = true;
    PageControl1->setCurrentIndex(index);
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
    if (unattended_)
        return; // nothing can be asked; the recovery data holds what is unsaved
    bool declined = false;
    guarded(dialogs_, this, [&] { declined = AskSaveRoll(); });
    // A clean end leaves nothing to restore: saved, declined, or nothing changed.
    if (declined || !rc_.modified)
        recovery_.discard();
}

void TForm1::endUnattended() {
    unattended_ = true;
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
    LabelMessage->setText(shown);
}

void TForm1::setPanelColour(PanelColour colour) {
    panel_ = colour;
    QPalette pal = Panel2->palette();
    pal.setColor(QPalette::Window, colour == PanelColour::Red
                                       ? QColor(Qt::red)
                                       : QApplication::palette().color(QPalette::Light));
    Panel2->setPalette(pal);
}

void TForm1::refreshGrids() {
    for (StringGrid* g : {StringGrid1, StringGrid2, StringGrid3})
        g->tableChanged();
}

void TForm1::PageControl1Change() {
    if (PageControl1->currentIndex() != 0)
        return;
    Edit1->setFocus();
    rc_.prepareRegistration();
    setPanelColour(PanelColour::BtnHighlight);
    setMessage(QString());
}

void TForm1::Edit1KeyPress(QChar& key) {
    if (key != QChar(13))
        return;
    guarded(dialogs_, this, [this] {
        using Outcome = core::CheckInResult::Outcome;
        const QString shownBefore = LabelMessage->text();
        const core::CheckInResult r = rc_.checkIn(Edit1->text());
        if (r.outcome == Outcome::NoRoll)
            confirm(dialogs_, this, core::kNoRollMessage);
        if (r.message)
            setMessage(*r.message);
        if (r.outcome == Outcome::Found || r.outcome == Outcome::NotFound)
            setPanelColour(r.outcome == Outcome::NotFound ? PanelColour::Red
                                                          : PanelColour::BtnHighlight);
        if (r.progress)
            LabelCount->setText(*r.progress);
        // A count that could not be raised leaves the ID in the box, to be entered again.
        if (r.outcome != Outcome::CountNotInteger)
            Edit1->clear();
        sounds_->checkedIn(r.outcome);
        announceCheckIn(LabelMessage, shownBefore, r.outcome);
        refreshGrids();
        if (!r.errorText.isEmpty())
            showStandardError(dialogs_, this, r.errorText);
        if (r.history)
            reportHistory(*r.history);
        reportRecovery();
    });
}

void TForm1::reportRecovery() {
    if (!recovery_.takeNewFailure())
        return;
    confirm(dialogs_, this,
            QStringLiteral("復元用のデータを書き込めません。\n%1").arg(recovery_.failure()));
}

void TForm1::reportHistory(const core::HistoryWrite& write) {
    if (write.ok) {
        historyWarned_ = false;
        return;
    }
    // Once per run of failures: the next check-in is not held up by the same warning.
    if (historyWarned_)
        return;
    historyWarned_ = true;
    confirm(dialogs_, this,
            QStringLiteral("履歴ファイル hist.txt に書き込めません。\n%1\n%2")
                .arg(QFileInfo(write.path).absolutePath(), write.reason));
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Edit1 && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        // Ctrl+M is a carriage return too; some readers end a code with it.
        const bool ctrlM =
            k->key() == Qt::Key_M && (k->modifiers() & Qt::ControlModifier) &&
            !(k->modifiers() & (Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier));
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || ctrlM) {
            QChar key(13);
            Edit1KeyPress(key);
        }
        return false;
    }
    if (watched == StringGrid1->viewport()) {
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

void TForm1::RadioButton1Click() {
    guarded(dialogs_, this, [this] {
        StringGrid1->show();
        StringGrid2->hide();
    });
}

void TForm1::RadioButton2Click() {
    guarded(dialogs_, this, [this] {
        StringGrid1->hide();
        StringGrid2->show();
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
    for (StringGrid* g : {StringGrid1, StringGrid2, StringGrid3})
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
    arrange(StringGrid1, 50, 80);
    arrange(StringGrid2, 50, 80);
    arrange(StringGrid3, 100, 130);
}

void TForm1::StringGrid1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint p) {
    SortGridsByColumn(p);
}

void TForm1::StringGrid2MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint p) {
    SortGridsByColumn(p);
}

void TForm1::SortGridsByColumn(QPoint p) {
    guarded(dialogs_, this, [&] {
        for (StringGrid* g : {StringGrid1, StringGrid2}) {
            const auto cell = g->cellAt(p);
            if (!cell || cell->row != 0)
                continue;
            rc_.sortTable(g == StringGrid1 ? 0 : 1, cell->col);
            g->tableChanged();
        }
        reportRecovery();
    });
}

void TForm1::OpenClick() {
    guarded(dialogs_, this, [this] {
        const QString path = dialogs_.openFile(this, kOpenFilter);
        if (path.isEmpty())
            return;
        LoadRoll(path);
    });
}

void TForm1::LoadRoll(const QString& path) {
    guarded(dialogs_, this, [&] {
        AskSaveRoll();
        const files::RollBranch branch = files::branchFor(path);
        if (branch == files::RollBranch::None) {
            confirm(dialogs_, this, QStringLiteral("Excelファイルを指定してください。"));
            return;
        }
        setTabIndex(1);
        Label1->show();
        Label1->repaint(); // painted now: the read may take a while
        const files::LoadOutcome out = files::loadRollFile(rc_, path, branch);
        using Kind = files::LoadOutcome::Kind;
        if (out.kind == Kind::TooManyRows) {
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
        LabelCount->setText(rc_.progressText());
        Label1->hide();
        ArrangeGrids();
        refreshGrids();
        reportRecovery();
    });
}

void TForm1::SaveClick() {
    guarded(dialogs_, this, [this] { SaveRoll(); });
}

void TForm1::SaveRoll() {
    const QString path = dialogs_.saveFile(this, kSaveFilter, QStringLiteral("csv"), lastSavePath_);
    if (path.isEmpty())
        return;
    lastSavePath_ = path;
    files::saveRollFile(rc_.fullRoll(), path);
    rc_.markSaved();
    reportRecovery();
}

bool TForm1::AskSaveRoll() {
    if (!rc_.modified)
        return false;
    if (confirm(dialogs_, this, QStringLiteral("出欠を保存しますか？"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return true;
    SaveRoll();
    return false;
}

void TForm1::ExitClick() {
    close();
}

void TForm1::AboutClick() {
    guarded(dialogs_, this, [this] { dialogs_.showModal(AboutBox); });
}

void TForm1::OfferRecovery() {
    guarded(dialogs_, this, [this] {
        for (const auto& left : recovery_.unfinished()) {
            if (confirm(dialogs_, this,
                        QStringLiteral("前回の出欠が保存されていません。復元しますか？"),
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
                core::RecoveryStore::remove(left.dir);
                continue;
            }
            if (recovery_.restoreFrom(left.dir, rc_)) {
                showRestoredRoll();
                reportRecovery();
                return;
            }
        }
    });
}

void TForm1::showRestoredRoll() {
    LabelCount->setText(rc_.progressText());
    ArrangeGrids();
    refreshGrids();
}
