#include "application.h"

#include "dialogs.h"
#include "endsignals.h"
#include "tones.h"
#include "unit1.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>
#include <memory>

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Varnolt"));
    setApplicationVersion(QStringLiteral("1.20"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCaughtError(activeWindow());
    }
    return false;
}

void Application::loadTranslations() {
    auto* qt = new QTranslator(this);
    if (qt->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qt);
}

std::unique_ptr<QObject> endUnattendedOnLogout(QApplication& app, TForm1& form) {
    auto end = [&app, &form] {
        form.endUnattended();
        app.quit();
    };
    auto watch = std::make_unique<EndSignals>([end](int) { end(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, watch.get(),
                     [end](QSessionManager&) { end(); });
    return watch;
}

int runVarnolt(int argc, char** argv) {
    Application app(argc, argv);
    app.loadTranslations();
    SoundEffectPlayer tones; // outlives the window
    setAppTonePlayer(&tones);
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (...) {
        showCaughtError(nullptr);
        return 0;
    }
    const auto watch = endUnattendedOnLogout(app, *form);
    form->show();
    QTimer::singleShot(0, form.get(), [&form] { form->OfferRecovery(); });
    app.exec();
    // Shut-down: the window is hidden, then the save question comes while the tables exist.
    form->hide();
    form->FormDestroy();
    form.reset();
    setAppTonePlayer(nullptr);
    return 0;
}
