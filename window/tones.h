#pragma once
// The check-in tones and what plays them. The window asks appTonePlayer() at each check-in:
// the program installs the real player, tests install one that records, and with none
// installed nothing is played.
#include <QObject>
#include <QSoundEffect>

class QThread;

enum class Tone { Found, NotFound };

class TonePlayer {
  public:
    virtual ~TonePlayer() = default;
    // Starts the tone and returns at once. A tone that cannot be played is dropped silently.
    virtual void play(Tone tone) = 0;
};

// Plays the tones built into the program through Qt Multimedia on the default audio output.
// The sound effects live on a thread of their own: opening an audio stream waits for the
// sound server, and neither a slow server nor a missing one may hold up a check-in.
class SoundEffectPlayer : public QObject, public TonePlayer {
    Q_OBJECT
  public:
    SoundEffectPlayer();
    ~SoundEffectPlayer() override;
    void play(Tone tone) override;

  signals:
    // From the sound thread after each play request: the effect's status then, and whether
    // it is playing. Nothing in the program needs it; tests and checks by hand read it.
    void played(Tone tone, QSoundEffect::Status status, bool playing);

  private:
    QThread* thread_;
    QObject* worker_;
};

TonePlayer* appTonePlayer();
void setAppTonePlayer(TonePlayer* player);

// The resource of a tone, for tests.
QString toneResource(Tone tone);
