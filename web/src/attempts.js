// Limits wrong pairing codes per client address over a sliding window, so a
// car page cannot walk through the million codes.

export class AttemptLimiter {
  constructor({ max = 5, windowMs = 60_000, now = Date.now } = {}) {
    this.max = max;
    this.windowMs = windowMs;
    this.now = now;
    this.failures = new Map(); // address -> times of recent wrong codes, oldest first
  }

  blocked(address) {
    this.#forgetOld();
    return (this.failures.get(address)?.length ?? 0) >= this.max;
  }

  recordFailure(address) {
    this.#forgetOld();
    const times = this.failures.get(address) ?? [];
    times.push(this.now());
    this.failures.set(address, times);
  }

  #forgetOld() {
    const since = this.now() - this.windowMs;
    for (const [address, times] of this.failures) {
      while (times.length && times[0] <= since) times.shift();
      if (!times.length) this.failures.delete(address);
    }
  }
}
