// Serves the files of the public folder: "/" is the home page, "/car" the car
// viewer, and other paths map to files inside the folder and nowhere else.

import { createReadStream } from 'node:fs';
import { realpath, stat } from 'node:fs/promises';
import { extname, join, sep } from 'node:path';

const ROUTES = { '/': 'index.html', '/car': 'car.html' };

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.webmanifest': 'application/manifest+json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

const SECURITY_HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'X-Frame-Options': 'DENY',
  'Referrer-Policy': 'no-referrer',
};

function reply(res, status, text, headers = {}) {
  res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': 'text/plain; charset=utf-8', ...headers });
  res.end(`${text}\n`);
}

// Returns the path relative to the public folder, or null for a path that is
// not a plain file name: traversal, hidden files, back slashes, NUL.
function relativePath(pathname) {
  if (ROUTES[pathname]) return ROUTES[pathname];
  if (!pathname.startsWith('/')) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  const parts = decoded.split('/').slice(1);
  const plain = (p) => p !== '' && !p.startsWith('.') && !/[\\\0]/.test(p);
  return parts.every(plain) ? join(...parts) : null;
}

export function staticHandler(publicDir) {
  return async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      return reply(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
    }
    // Not new URL(): it throws on some request targets, such as "//[".
    const rel = relativePath(req.url.split('?')[0]);
    if (rel === null) return reply(res, 404, 'not found');
    let file;
    let info;
    try {
      // Resolving links too keeps a symbolic link from pointing out of the folder.
      const root = await realpath(publicDir);
      file = await realpath(join(root, rel));
      if (!file.startsWith(root + sep)) return reply(res, 404, 'not found');
      info = await stat(file);
    } catch {
      return reply(res, 404, 'not found');
    }
    if (!info.isFile()) return reply(res, 404, 'not found');

    res.writeHead(200, {
      ...SECURITY_HEADERS,
      'Content-Type': TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream',
      'Content-Length': info.size,
      'Cache-Control': 'no-cache',
    });
    if (req.method === 'HEAD') return res.end();
    createReadStream(file)
      .on('error', () => res.destroy())
      .pipe(res);
  };
}
