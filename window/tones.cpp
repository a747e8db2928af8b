#include "tones.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>
#include <array>
#ifdef Q_OS_WIN
#include <QFile>

#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>
#endif

namespace {

TonePlayer* current = nullptr;

#ifndef Q_OS_WIN
// Lives on the sound thread with the two effects it owns.
class ToneWorker : public QObject {
  public:
    explicit ToneWorker(SoundEffectPlayer* player) : player_(player) {}

    void load() {
        for (Tone t : {Tone::Found, Tone::NotFound}) {
            for (QSoundEffect*& e : effects_[size_t(t)]) {
                e = new QSoundEffect(this);
                connect(e, &QSoundEffect::statusChanged, this, [this, e] {
                    if (e->status() == QSoundEffect::Ready && ++ready_ == 2 * kCopies)
                        tell([p = player_] { emit p->ready(); });
                });
                e->setSource(QUrl(QStringLiteral("qrc") + toneResource(t)));
            }
        }
    }

    // A sound effect started again while it plays garbles both, so a tone asked for again
    // quickly takes an idle copy, or else the one started longest ago.
    void play(Tone t) {
        auto& copies = effects_[size_t(t)];
        size_t pick = next_[size_t(t)];
        for (size_t i = 0; i < copies.size(); ++i) {
            const size_t k = (next_[size_t(t)] + i) % copies.size();
            if (copies[k] && !copies[k]->isPlaying()) {
                pick = k;
                break;
            }
        }
        QSoundEffect* e = copies[pick];
        if (!e)
            return;
        next_[size_t(t)] = (pick + 1) % copies.size();
        e->play();
        tell([p = player_, t, status = e->status(), playing = e->isPlaying()] {
            emit p->played(t, status, playing);
        });
    }

  private:
    // The player's signals are sent on the player's own thread.
    template <typename F> void tell(F&& f) {
        QMetaObject::invokeMethod(player_, std::forward<F>(f), Qt::QueuedConnection);
    }

    static constexpr size_t kCopies = 3;
    SoundEffectPlayer* player_;
    std::array<std::array<QSoundEffect*, kCopies>, 2> effects_{};
    std::array<size_t, 2> next_{};
    size_t ready_ = 0;
};
#endif

} // namespace

QString toneResource(Tone tone) {
    return tone == Tone::Found ? QStringLiteral(":/tones/found.wav")
                               : QStringLiteral(":/tones/notfound.wav");
}

#ifdef Q_OS_WIN
// PlaySound copies nothing: the tones stay loaded for the player's life.
SoundEffectPlayer::SoundEffectPlayer() {
    for (Tone t : {Tone::Found, Tone::NotFound}) {
        QFile f(toneResource(t));
        if (f.open(QIODevice::ReadOnly))
            wav_[size_t(t)] = f.readAll();
    }
}

SoundEffectPlayer::~SoundEffectPlayer() {
    PlaySoundW(nullptr, nullptr, 0);
}

// Asynchronous: the call returns at once, and a new tone cuts the one still playing short.
void SoundEffectPlayer::play(Tone tone) {
    const QByteArray& wav = wav_[size_t(tone)];
    if (!wav.isEmpty())
        PlaySoundW(reinterpret_cast<LPCWSTR>(wav.constData()), nullptr,
                   SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
}
#else
SoundEffectPlayer::SoundEffectPlayer() : thread_(new QThread), worker_(nullptr) {
    thread_->setObjectName(QStringLiteral("tones"));
    auto* worker = new ToneWorker(this);
    worker->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    worker_ = worker;
    thread_->start();
    QMetaObject::invokeMethod(
        worker, [worker] { worker->load(); }, Qt::QueuedConnection);
}

SoundEffectPlayer::~SoundEffectPlayer() {
    thread_->quit();
    // A sound server that does not answer must not keep the program from ending: the thread
    // is then left to the end of the process.
    if (thread_->wait(2000))
        delete thread_;
}

namespace {

const QEvent::Type kToneRequest = QEvent::Type(QEvent::registerEventType());

struct ToneRequest : QEvent {
    explicit ToneRequest(Tone t) : QEvent(kToneRequest), tone(t) {}
    Tone tone;
};

} // namespace

// The request waits behind the repaint that the check-in has asked for (the window posts its
// repaint with low priority, and this comes after it with the same): opening an audio stream
// on the sound thread then does not compete with painting the outcome on a machine with few
// cores. The tone starts a millisecond or two later, which no one hears.
void SoundEffectPlayer::play(Tone tone) {
    QCoreApplication::postEvent(this, new ToneRequest(tone), Qt::LowEventPriority);
}

bool SoundEffectPlayer::event(QEvent* e) {
    if (e->type() != kToneRequest)
        return QObject::event(e);
    auto* worker = static_cast<ToneWorker*>(worker_);
    const Tone tone = static_cast<ToneRequest*>(e)->tone;
    QMetaObject::invokeMethod(
        worker, [worker, tone] { worker->play(tone); }, Qt::QueuedConnection);
    return true;
}

void SoundEffectPlayer::runOnSoundThread(std::function<void()> f) {
    QMetaObject::invokeMethod(worker_, std::move(f), Qt::QueuedConnection);
}

#endif

void DeferredTonePlayer::load() {
    if (!player_ && make_)
        player_ = make_();
}

void DeferredTonePlayer::play(Tone tone) {
    load();
    if (player_)
        player_->play(tone);
}

TonePlayer* appTonePlayer() {
    return current;
}

void setAppTonePlayer(TonePlayer* player) {
    current = player;
}
