// One line per notable event on stdout: time, level, message, key=value fields.
// Callers pass ids only, never nonces, signatures or tokens.

export function log(level, message, fields = {}) {
  const extra = Object.entries(fields).map(([k, v]) => ` ${k}=${v}`).join('');
  process.stdout.write(`${new Date().toISOString()} ${level.toUpperCase()} ${message}${extra}\n`);
}

// Ids are long; their first characters are enough to tell them apart in a log.
export const short = (id) => String(id).slice(0, 8);
