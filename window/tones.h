#pragma once
// The check-in tones and what plays them. The window asks appTonePlayer() at each check-in:
// the program installs the real player, tests install one that records, and with none
// installed nothing is played.
#include <QObject>
#include <functional>
#include <memory>
#ifdef Q_OS_WIN
#include <QByteArray>
#include <array>
#else
#include <QSoundEffect>
#endif

class QThread;

enum class Tone { Found, NotFound };

class TonePlayer {
  public:
    virtual ~TonePlayer() = default;
    // Starts the tone and returns at once. A tone that cannot be played is dropped silently.
    virtual void play(Tone tone) = 0;
};

#ifdef Q_OS_WIN
// Plays the tones built into the program through Windows' own PlaySound, which needs no
// audio library beside the program.
class SoundEffectPlayer : public TonePlayer {
  public:
    SoundEffectPlayer();
    ~SoundEffectPlayer() override;
    SoundEffectPlayer(const SoundEffectPlayer&) = delete;
    SoundEffectPlayer& operator=(const SoundEffectPlayer&) = delete;
    void play(Tone tone) override;

  private:
    std::array<QByteArray, 2> wav_;
};
#else
// Plays the tones built into the program through Qt Multimedia on the default audio output.
// The sound effects live on a thread of their own: opening an audio stream waits for the
// sound server, and neither a slow server nor a missing one may hold up a check-in.
class SoundEffectPlayer : public QObject, public TonePlayer {
    Q_OBJECT
  public:
    SoundEffectPlayer();
    ~SoundEffectPlayer() override;
    void play(Tone tone) override;
    // Runs a function on the sound thread, after what was asked before; for tests.
    void runOnSoundThread(std::function<void()> f);

  protected:
    bool event(QEvent* e) override;

  signals:
    // Reports of the sound thread, sent on the player's thread. Nothing in the program needs
    // them; tests and the benchmark do.
    // Every tone was read from the program's resources as a sound that can be played.
    void ready();
    // After each play request: the effect's status then, and whether it is playing.
    void played(Tone tone, QSoundEffect::Status status, bool playing);

  private:
    QThread* thread_;
    QObject* worker_;
};
#endif

// Makes its player when first needed: when load() is called (the program calls it once the
// window is painted) or at the first tone, whichever comes first. Opening the audio output
// and its libraries' set-up then never hold up the start. A tone asked for before the load
// waits for the load alone, never dropped.
class DeferredTonePlayer : public TonePlayer {
  public:
    using Factory = std::function<std::unique_ptr<TonePlayer>()>;
    explicit DeferredTonePlayer(Factory make) : make_(std::move(make)) {}
    void load();
    void play(Tone tone) override;
    bool loaded() const { return player_ != nullptr; }

  private:
    Factory make_;
    std::unique_ptr<TonePlayer> player_;
};

TonePlayer* appTonePlayer();
void setAppTonePlayer(TonePlayer* player);

// The resource of a tone, for tests.
QString toneResource(Tone tone);
