// The folder of the pairings file: made when missing, and checked at start
// that files can be written in it, so a server that could never save a
// pairing refuses to start instead of failing its first car.

import { closeSync, mkdirSync, openSync, rmSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';

// Makes `folder` and any missing parents, one level at a time. Node's own
// recursive mkdirSync never returns for some unwritable paths (such as one
// under /proc), spinning the whole process; this fails with the system's error.
export function makeFolder(folder) {
  const missing = [];
  for (let dir = folder; ; dir = dirname(dir)) {
    try {
      if (!statSync(dir).isDirectory()) throw new Error(`${dir} is not a folder`);
      break;
    } catch (err) {
      if (err.code !== 'ENOENT' || dirname(dir) === dir) throw err;
      missing.push(dir);
    }
  }
  for (const dir of missing.reverse()) {
    try {
      mkdirSync(dir);
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
  }
}

// Throws an Error that names the folder when the file's folder cannot be made
// or a file cannot be created in it (the pairings file is saved through a
// temporary file beside it).
export function checkWritableFolder(file) {
  const folder = dirname(file);
  const probe = join(folder, `.${process.pid}.write-check`);
  try {
    makeFolder(folder);
    closeSync(openSync(probe, 'w', 0o600));
    rmSync(probe, { force: true });
  } catch (err) {
    throw new Error(`cannot write in the folder of ${file}: ${err.message}`);
  }
}
