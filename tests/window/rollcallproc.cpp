// A roll call in a second process, for the recovery fault tests: loads ROLL, says "ready"
// once it is on screen, then checks in each ID read from standard input, one per line, as
// Enter in the ID box does, and prints "shown ID" once the outcome is on screen. "!load PATH"
// loads another roll and "!close" closes the window, as the menu does; the save question they
// ask stays open until the session ends. Each question's text is printed as "asking TEXT".
// Signals and logout end it as they end the program.
#include "application.h"
#include "fakedialogs.h"
#include "formparts.h"
#include "unit1.h"

#include <QLineEdit>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    Application app(argc, argv);
    if (argc < 2)
        return 2;
    FakeDialogs dialogs;
    dialogs.whileOpen = [&dialogs](const QString& text) {
        std::printf("asking %s\n", qUtf8Printable(text));
        std::fflush(stdout);
        // The save question waits for the end of the session; a notice is taken as read.
        dialogs.holdOpen = text == QStringLiteral("出欠を保存しますか？");
    };
    TForm1 form(dialogs);
    form.show();
    form.LoadRoll(QString::fromLocal8Bit(argv[1]));
    const auto watch = endUnattendedOnLogout(app, form);
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray id = pending.left(nl);
            pending.remove(0, nl + 1);
            if (id.startsWith("!load ")) {
                form.LoadRoll(QString::fromUtf8(id.mid(6)));
                continue;
            }
            if (id == "!close") {
                form.close();
                continue;
            }
            ui(form).Edit1->setText(QString::fromUtf8(id));
            QChar enter(13);
            form.Edit1KeyPress(enter);
            std::printf("shown %s\n", id.constData());
            std::fflush(stdout);
        }
    });
    // Ready once the roll is loaded (the load goes on in the event loop).
    auto ready = [] {
        std::printf("ready\n");
        std::fflush(stdout);
    };
    if (form.requests().idle())
        ready();
    else
        QObject::connect(&form.requests(), &Requests::becameIdle, &app, ready,
                         Qt::SingleShotConnection);
    app.exec();
    form.hide();
    form.FormDestroy();
    return 0;
}
