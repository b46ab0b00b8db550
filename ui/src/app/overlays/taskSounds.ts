// Two short sine tones when card copies end: rising for success, falling when any failed.
const kSuccess = [659.25, 880];
const kFailure = [311.13, 233.08];

export function playTaskEndSound(anyFailed: boolean): void {
  try {
    const Context = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Context) return;
    const audio = new Context();
    (anyFailed ? kFailure : kSuccess).forEach((frequency, i) => {
      const start = audio.currentTime + 0.14 * i;
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = frequency;
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.14, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.18);
      oscillator.connect(gain).connect(audio.destination);
      oscillator.start(start);
      oscillator.stop(start + 0.2);
    });
    setTimeout(() => void audio.close().catch(() => undefined), 600);
  } catch {
    // A missing or refused audio device is no reason to bother the user.
  }
}
