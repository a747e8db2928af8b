#include "application.h"

#include "endsignals.h"
#include "singleinstance.h"
#include "tones.h"
#include "unit1.h"
#include "version.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void setIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Varnolt"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOLT_VERSION));
}

// The command line: [FILE], --help, --version. Our own help and version options rather than
// Qt's, whose descriptions have no Japanese translation. Options take one dash or two, as
// Qt's own (-platform, -style) do.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("使い方を表示して終了します。/ Show this help.")};
    QCommandLineOption version{
        {QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("バージョンを表示して終了します。/ Show the version.")};

    CommandLine() {
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(QStringLiteral("出欠確認ツール / roll-call tool"));
        parser.addOption(help);
        parser.addOption(version);
        parser.addPositionalArgument(
            QStringLiteral("ファイル"),
            QStringLiteral("開く名簿（.xlsx、.xls、.csv）。二つ以上のときは最初の一つを開き、"
                           "ほかは開かずにその名前を知らせます。/ the roll to open; of several, "
                           "the first is opened and a message names the others, which are not."),
            QStringLiteral("[ファイル...]"));
    }

    // Qt's own options, which the GUI application object takes off the command line: known
    // here as well, so that a command line can be judged before that object (and a display)
    // exists. Not listed in the help, as Qt documents them.
    void acceptQtOptions() {
        for (const char* name :
             {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
              "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display", "geometry",
              "name", "title", "visual", "style", "stylesheet"}) {
            QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
        }
        for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            QCommandLineOption o(QString::fromLatin1(name));
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
        }
    }

    // False after printing the error. Needs the application object (for the program name).
    bool parse() {
        if (parser.parse(QCoreApplication::arguments()))
            return true;
        std::fprintf(stderr, "varnolt: %s\n", qUtf8Printable(parser.errorText()));
        return false;
    }
};

// --help, --version and a wrong command line, answered without a window or a display.
int answerWithoutWindow(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    loadJapaneseTranslations(app); // also the parser's own error texts
    CommandLine cl;
    cl.acceptQtOptions();
    if (!cl.parse())
        return 1;
    const QString text = cl.parser.isSet(cl.version)
                             ? QStringLiteral("Varnolt " VARNOLT_VERSION "\n")
                             : cl.parser.helpText();
    std::fputs(text.toUtf8().constData(), stdout);
    return 0;
}

// Runs `then` once the window is on screen where the window manager put it, so that a dialog
// it opens comes over the window, not before it; a second at most.
void whenPlaced(QWidget* window, std::function<void()> then) {
    struct Watch : QObject {
        std::function<void()> then;
        bool fired = false;
        void fire() {
            if (fired)
                return;
            fired = true;
            // Out of the expose event: the dialog's own loop must not run inside it.
            QTimer::singleShot(0, this, [this] {
                then();
                deleteLater();
            });
        }
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Expose)
                fire();
            return false;
        }
    };
    auto* watch = new Watch;
    watch->setParent(window);
    watch->then = std::move(then);
    QWindow* handle = window->windowHandle();
    if (!handle || handle->isExposed()) {
        watch->fire();
        return;
    }
    handle->installEventFilter(watch);
    QTimer::singleShot(1000, watch, [watch] { watch->fire(); });
}

} // namespace

void openHandedOver(TForm1* form, const QStringList& files) {
    if (!form)
        return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    } else {
        form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        form->raise();
        form->activateWindow();
    }
    form->OpenFiles(files);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setIdentity();
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCaughtError(dialogs_, activeWindow());
    }
    return false;
}

void Application::loadTranslations() {
    loadJapaneseTranslations(*this);
}

void loadJapaneseTranslations(QCoreApplication& app) {
    auto* qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

std::unique_ptr<QObject> endUnattendedOnLogout(QApplication& app, TForm1& form) {
    auto end = [&form] {
        form.endUnattended();
        // Every loop ends, the open dialogs' too; the window gets no close event, so no
        // question can hold the end off.
        QCoreApplication::exit(0);
    };
    auto watch = std::make_unique<EndSignals>([end](int) { end(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, watch.get(),
                     [end](QSessionManager&) { end(); });
    return watch;
}

int runVarnolt(int argc, char** argv) {
    setIdentity();
    // The command line is judged before the GUI application object, which needs a display.
    QString display;
    {
        CommandLine cl;
        cl.acceptQtOptions();
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        if (!cl.parser.parse(args) || cl.parser.isSet(cl.help) || cl.parser.isSet(cl.version))
            return answerWithoutWindow(argc, argv);
        display = cl.parser.value(QStringLiteral("display"));
    }

    Application app(argc, argv);
    app.loadTranslations();
    // Parsed again after the application object has taken its own options (-platform...);
    // one that this platform leaves in place is passed over as before.
    CommandLine cl;
    cl.acceptQtOptions();
    if (!cl.parse())
        return 1;
    QStringList files;
    for (const QString& f : cl.parser.positionalArguments())
        files << QFileInfo(f).absoluteFilePath(); // as a drop names it
    // One window per user and desktop session: a window already there takes the file.
    SingleInstance single(currentDesktopSession(display));
    if (single.handOver(files))
        return 0;
    // Outlives the window; made once the window is painted, or at the first tone.
    DeferredTonePlayer tones([] { return std::make_unique<SoundEffectPlayer>(); });
    setAppTonePlayer(&tones);
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(app.dialogs());
    } catch (...) {
        showCaughtError(app.dialogs(), nullptr);
        return 0;
    }
    const auto watch = endUnattendedOnLogout(app, *form);
    single.listen([f = QPointer<TForm1>(form.get())](const QStringList& handed) {
        openHandedOver(f, handed);
    });
    form->show();
    // Once the window is placed: the recovery offer, then the files of the command line, as
    // requests in that order (so a restored roll meets the save question); hand-overs that
    // come meanwhile wait behind them.
    TForm1* f = form.get();
    whenPlaced(f, [f, files, &tones] {
        tones.load();
        f->OfferRecovery();
        f->OpenFiles(files);
    });
    app.exec();
    // Shut-down: the window is hidden, then the save question comes while the tables exist.
    form->hide();
    form->FormDestroy();
    form.reset();
    setAppTonePlayer(nullptr);
    return 0;
}
