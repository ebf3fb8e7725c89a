// Draws the page icon (a white "T" on a blue disc) and writes it as a Windows
// icon file with seven 32-bit images. The small sizes are stored as BMP (read
// everywhere), the large ones as PNG (much smaller).
//   node scripts/make-favicon.mjs [out.ico]
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const SIZES = [16, 32, 57, 72, 114, 128, 270];
const PNG_FROM = 57; // sizes at or above this are stored as PNG
const BLUE = [0x24, 0x91, 0xff];
const WHITE = [0xff, 0xff, 0xff];
const SAMPLES = 4; // per axis, for anti-aliased edges

/** Which shape covers a point given in units of the icon's size (0..1). */
function shapeAt(x, y) {
  const dx = x - 0.5;
  const dy = y - 0.5;
  if (dx * dx + dy * dy > 0.25) return 'none';
  const bar = x >= 0.25 && x <= 0.75 && y >= 0.25 && y <= 0.38;
  const stem = x >= 0.435 && x <= 0.565 && y >= 0.25 && y <= 0.77;
  return bar || stem ? 'mark' : 'disc';
}

/** RGBA pixels, rows top to bottom. */
function draw(size) {
  const px = Buffer.alloc(size * size * 4);
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      let disc = 0;
      let mark = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const s = shapeAt((col + (sx + 0.5) / SAMPLES) / size, (row + (sy + 0.5) / SAMPLES) / size);
          if (s === 'disc') disc++;
          else if (s === 'mark') mark++;
        }
      }
      const covered = disc + mark;
      const o = (row * size + col) * 4;
      if (covered === 0) continue;
      for (let c = 0; c < 3; c++) px[o + c] = Math.round((BLUE[c] * disc + WHITE[c] * mark) / covered);
      px[o + 3] = Math.round((255 * covered) / (SAMPLES * SAMPLES));
    }
  }
  return px;
}

function bmpEntry(size, rgba) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8); // colour rows + mask rows
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const pixels = Buffer.alloc(size * size * 4);
  for (let row = 0; row < size; row++) {
    const src = (size - 1 - row) * size * 4; // BMP rows run bottom to top
    for (let col = 0; col < size; col++) {
      const s = src + col * 4;
      const d = (row * size + col) * 4;
      pixels[d] = rgba[s + 2];
      pixels[d + 1] = rgba[s + 1];
      pixels[d + 2] = rgba[s];
      pixels[d + 3] = rgba[s + 3];
    }
  }
  const maskRow = Math.ceil(size / 32) * 4; // 1 bit a pixel, rows padded to 32 bits; alpha does the work
  return Buffer.concat([header, pixels, Buffer.alloc(maskRow * size)]);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function pngEntry(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let row = 0; row < size; row++) {
    raw[row * (size * 4 + 1)] = 0; // no filter
    rgba.copy(raw, row * (size * 4 + 1) + 1, row * size * 4, (row + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', deflateSync(raw, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

export function makeIcon() {
  const images = SIZES.map((size) => {
    const rgba = draw(size);
    return { size, data: size >= PNG_FROM ? pngEntry(size, rgba) : bmpEntry(size, rgba) };
  });
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2); // icon
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + i * 16;
    dir[e] = size >= 256 ? 0 : size; // 0 means 256 or more
    dir[e + 1] = size >= 256 ? 0 : size;
    dir.writeUInt16LE(1, e + 4); // planes
    dir.writeUInt16LE(32, e + 6); // bits per pixel
    dir.writeUInt32LE(data.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([dir, ...images.map((im) => im.data)]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? fileURLToPath(new URL('../src/assets/favicon.ico', import.meta.url));
  const ico = makeIcon();
  writeFileSync(out, ico);
  console.log(`wrote ${out} (${ico.length} bytes, ${SIZES.join(', ')} px)`);
}
