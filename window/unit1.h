#pragma once
// The main window: three tabs, the menu bar and the roll-call handlers. Each handler maps an
// event to the engine (core) or the roll files (files) and shows what they answer.
#include "recovery.h"
#include "requests.h"
#include "rollcall.h"
#include "rollfiles.h"

#include <QMainWindow>
#include <memory>
#include <optional>

class CheckInSounds;
class QTimer;
class Dialogs;
class StringGrid;
class TAboutBox;
namespace Ui {
class TForm1;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // Every modal question goes through `dialogs`, which must outlive the window.
    explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    core::RollCall& rollCall() { return rc_; }
    CheckInSounds* sounds() const { return sounds_; }

    // Handlers and the operations they share.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormDestroy();
    void PageControl1Change();
    void Edit1KeyPress(QChar& key);
    void RadioButton1Click();
    void RadioButton2Click();
    void StringGrid1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers keys, QPoint p);
    void StringGrid2MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers keys, QPoint p);
    void OpenClick();
    void SaveClick();
    void ExitClick();
    void AboutClick();
    // Takes back the last check-in that found a student (編集 → 直前の登録を取り消す, Ctrl+Z).
    void UndoClick();
    // A drop on the full roll: the first file is loaded, as with the menu.
    void DropFiles(const QStringList& paths);
    // Files given on the command line or handed over by a later start: the first is loaded;
    // one message names the others, which are not.
    void OpenFiles(const QStringList& paths);

    // Loads, opens, saves and the recovery offer are requests, taken in order by
    // requests(): each runs after the ones before it have ended, possibly after this returns.
    void LoadRoll(const QString& path);
    // True once the roll is saved; false when the user cancelled the save dialog.
    bool SaveRoll();
    // The save question, asked while check-ins are unsaved, with a way back: キャンセル, Esc,
    // the title bar's close button, or a cancelled save dialog after はい.
    enum class SaveAnswer { Saved, Declined, Cancelled };
    SaveAnswer AskSaveRoll();
    void ArrangeGrids();
    void SortGridsByColumn(QPoint p);
    // Sets the current tab the way the program does: PageControl1Change does not run.
    void setTabIndex(int index);

    // After start-up: offers the roll calls that earlier runs left unsaved, newest first.
    void OfferRecovery();
    // The session ends without the user (a signal, a logout): an open question is closed
    // without an answer and what asked it stops, no question is asked at the end, and unsaved
    // check-ins stay in the recovery data for the next start.
    void endUnattended();
    core::RecoveryStore& recovery() { return recovery_; }
    Requests& requests() { return *requests_; }

    // The message panel's colour: the button highlight, red after an unknown ID.
    enum class PanelColour { BtnHighlight, Red };
    PanelColour panelColour() const { return panel_; }
    // The message label's text as the engine gave it (the label shows each CR as a new line).
    const QString& messageText() const { return message_; }

    // The file filters of the open and save dialogs.
    static const QString kOpenFilter;
    static const QString kSaveFilter;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void setUpControls();
    void setMessage(const QString& text);
    void setPanelColour(PanelColour colour);
    void drawRollCell(StringGrid* grid, QPainter& p, int col, int row, const QRect& r);
    void refreshGrids();
    void reportHistory(const core::HistoryWrite& write);
    void retryHistory();
    void reportRecovery();
    void arrangeIfFrameChanged();
    void showRestoredRoll();
    // The steps of the requests, each given the request's ticket (see Requests).
    void loadNow(const QString& path, Requests::Done done);
    void showLoadOutcome(const QString& path, files::RollBranch branch,
                         const files::ParsedRoll& parsed, const BusyOutcome& end);
    void offerNow(Requests::Done done);
    void offerChoice(QList<core::RecoveryStore::Unfinished> left, Requests::Done done);
    // The closing question; true when the window may close.
    bool answerClose();

    Dialogs& dialogs_;
    std::unique_ptr<Ui::TForm1> ui; // the controls, by their design names
    TAboutBox* AboutBox = nullptr;
    core::RollCall rc_;
    core::RecoveryStore recovery_;
    std::unique_ptr<Requests> requests_; // after the store: its worker is gone before the store
    QSize arrangedFor_;
    CheckInSounds* sounds_ = nullptr;
    PanelColour panel_ = PanelColour::BtnHighlight;
    QString message_;
    QString lastSavePath_;
    bool settingTab_ = false;
    bool historyWarned_ = false;
    QTimer* historyRetry_ = nullptr; // runs while hist.txt lines wait
    bool destroyed_ = false;
    bool unattended_ = false;
    bool closeAnswered_ = false; // the save question was answered when the window closed
    bool declined_ = false;      // いいえ at the save question when the window closed
    bool closeWaiting_ = false;  // a close came during a request and waits for its end
};
