#!/usr/bin/env node
// Draws every picture of the bird from the one drawing in bird.svg and writes them all:
//   ui/src/art/bird-{listening,transcribing,error,first-run}.svg   the page's four poses
//   ui/src/assets/lockup-horizontal-on-{light,dark}.svg           the two logo lockups
//   icons/32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico   the application icon
//   src/config/default_icon.cpp   the 32 x 32 application icon as raw RGBA (window icon)
//   src/config/tray_icon.cpp      the 32 x 32 tray image as raw RGBA
// Raster files are rendered by Debian's Chromium (through the page's playwright-core), so run
// `tools/page.sh deps` first. Run it again after changing the drawing and commit what it writes.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "../..");

const INK = "#17120D";
const CLOUD = "#EEF6F8";
const FLAME = "#F26A1B";
const FLAME_BRIGHT = "#FF7A2F";
const SKY = "#3FA9E6";
const SKY_BRIGHT = "#5CBDF0";
const PAPER = "#FFFFFF";

// The parts of the drawing, by id: tag name and geometry attributes.
const parts = {};
for (const match of readFileSync(join(here, "bird.svg"), "utf8").matchAll(
  /<(path|circle) id="([a-z-]+)" ([^>]*?)\s*\/>/g,
)) {
  parts[match[2]] = { tag: match[1], attrs: match[3] };
}
const num = (id, name) => Number(new RegExp(`${name}="([-0-9.]+)"`).exec(parts[id].attrs)[1]);
const HEAD = [num("head-shape", "cx"), num("head-shape", "cy")];
const HINGE = [num("hinge", "cx"), num("hinge", "cy")];

function part(id, cls, fill) {
  const { tag, attrs } = parts[id];
  return `<${tag} class="${cls}" ${attrs} fill="${fill}"/>`;
}

function circlePath(id) {
  const [cx, cy, r] = [num(id, "cx"), num(id, "cy"), num(id, "r")];
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0Z`;
}

// The looks of the bird: the bright bird of the pill (and of dark backgrounds) and the first-run
// bird for light backgrounds.
const LOOKS = {
  bright: { body: FLAME_BRIGHT, tail: FLAME_BRIGHT, beak: SKY_BRIGHT, eye: INK },
  light: { body: FLAME, tail: INK, beak: SKY, eye: INK, hood: INK, wing: INK, eyeWhite: PAPER },
};

// One drawing of the bird as SVG elements in its 40-unit box.
//   look: "bright" or "light"; angle: head angle in degrees (positive raises the head);
//   crest and largeEye for the error pose; eyeHole: the eye cut out of the head (dark backgrounds).
function birdMarkup({ look, angle, crest = false, largeEye = false, eyeHole = false }) {
  const c = LOOKS[look];
  const out = ['<g class="bird">', part("tail", "tail", c.tail), part("body", "body", c.body)];
  if (c.wing) out.push(part("wing", "wing", c.wing));
  out.push(`<g class="head" transform="rotate(${-angle} ${HEAD[0]} ${HEAD[1]})">`);
  if (eyeHole) {
    out.push(
      `<path class="head-shape" d="${circlePath("head-shape")}${circlePath("eye")}" fill-rule="evenodd" fill="${c.body}"/>`,
    );
  } else {
    out.push(part("head-shape", "head-shape", c.body));
  }
  if (c.hood) out.push(`<path class="hood" ${parts.hood.attrs} fill="${c.hood}"/>`);
  if (crest) out.push(part("crest", "crest", c.body));
  if (c.eyeWhite) {
    out.push(
      `<g class="eye">${part("eye-white", "eye-white", c.eyeWhite)}${part("pupil", "pupil", c.eye)}</g>`,
    );
  } else if (!eyeHole) {
    out.push(part(largeEye ? "eye-large" : "eye", "eye", c.eye));
  }
  out.push(
    `<g class="beak" transform="translate(${HINGE[0]} ${HINGE[1]})">`,
    part("beak-upper", "beak-upper", c.beak),
    part("beak-lower", "beak-lower", c.beak),
    "</g>",
    "</g>",
    "</g>",
  );
  return out.join("");
}

function svg(viewBox, body, attrs = "") {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}"${attrs}>${body}</svg>\n`;
}

const POSES = {
  listening: svg("0 0 40 40", birdMarkup({ look: "bright", angle: 20 })),
  transcribing: svg("0 0 40 40", birdMarkup({ look: "bright", angle: 4 })),
  error: svg("0 0 40 40", birdMarkup({ look: "bright", angle: -16, crest: true, largeEye: true })),
  "first-run":
    svg("0 0 40 40", birdMarkup({ look: "light", angle: 20 }), ' class="on-light"') +
    svg("0 0 40 40", birdMarkup({ look: "bright", angle: 20, eyeHole: true }), ' class="on-dark"'),
};

// The wordmark "Tirva" as round-capped strokes, in the lockup's 380.03 x 112 box.
const WORDMARK = [
  "M130 33H184M157 33V87",
  "M203 56V87",
  "M227 87V56M227 70C227 60 235 54 249 55",
  "M264 56L283 87L302 56",
  "M358 56V87M358 71.5A15.5 15.5 0 1 0 358 71.6",
].join("");

function lockup(scheme) {
  const ink = scheme === "light" ? INK : CLOUD;
  const bird =
    scheme === "light"
      ? birdMarkup({ look: "light", angle: 20 })
      : birdMarkup({ look: "bright", angle: 20, eyeHole: true });
  return svg(
    "0 0 380.03 112",
    `<title>Tirva</title><g transform="translate(4 2) scale(2.7)">${bird}</g>` +
      `<path d="${WORDMARK}" fill="none" stroke="${ink}" stroke-width="15" stroke-linecap="round" stroke-linejoin="round"/>` +
      `<circle cx="203" cy="33" r="8.5" fill="${ink}"/>`,
    ' width="380.03" height="112" role="img" aria-label="Tirva"',
  );
}

// The application icon: the bright bird on an ink rounded square; the tray image: the first-run
// bird on a pale one.
function icon(background, bird) {
  return svg(
    "0 0 40 40",
    `<rect x="0.5" y="0.5" width="39" height="39" rx="8.5" fill="${background}"/>` +
      `<g transform="translate(4.2 4.6) scale(0.8)">${bird}</g>`,
    ' width="40" height="40"',
  );
}
const APP_ICON = icon(INK, birdMarkup({ look: "bright", angle: 20, eyeHole: true }));
const TRAY_ICON = icon(CLOUD, birdMarkup({ look: "light", angle: 20 }));

function png(size, rgba) {
  const chunk = (kind, data) => {
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return out;
  };
  const rows = [];
  for (let y = 0; y < size; y++) {
    rows.push(Buffer.from([0]), rgba.subarray(y * size * 4, (y + 1) * size * 4));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function icns(pngs) {
  const kinds = { 16: "icp4", 32: "icp5", 64: "icp6", 128: "ic07", 256: "ic08", 512: "ic09" };
  const elements = Object.entries(pngs).map(([size, data]) => {
    const head = Buffer.alloc(8);
    head.write(kinds[size], 0, "latin1");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const body = Buffer.concat(elements);
  const head = Buffer.alloc(8);
  head.write("icns", 0, "latin1");
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

function ico(pngs) {
  const items = Object.entries(pngs).map(([size, data]) => [Number(size), data]);
  const head = Buffer.alloc(6);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(items.length, 4);
  let offset = 6 + 16 * items.length;
  const entries = items.map(([size, data]) => {
    const entry = Buffer.alloc(16);
    entry[0] = entry[1] = size >= 256 ? 0 : size;
    entry.writeUInt16LE(1, 4);
    entry.writeUInt16LE(32, 6);
    entry.writeUInt32LE(data.length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += data.length;
    return entry;
  });
  return Buffer.concat([head, ...entries, ...items.map(([, data]) => data)]);
}

function rgbaSource(name, header, constant, size, rgba) {
  const lines = [];
  for (let i = 0; i < rgba.length; i += 16) {
    lines.push("    " + [...rgba.subarray(i, i + 16)].map((b) => `0x${b.toString(16).padStart(2, "0")}`).join(", ") + ",");
  }
  return (
    `// Generated by tools/icons/make_icons.mjs from tools/icons/bird.svg; do not edit.\n` +
    `#include "config/${header}"\n\nnamespace tirva::config {\n\n// clang-format off\n` +
    `const std::array<std::uint8_t, ${size}> ${constant} = {\n${lines.join("\n")}\n};\n` +
    `// clang-format on\n\n}  // namespace tirva::config\n`
  );
}

// Straight-alpha RGBA pixels of an SVG drawn at size x size.
async function rasterise(page, markup, size) {
  const pixels = await page.evaluate(
    async ({ markup, size }) => {
      const image = new Image(size, size);
      image.src = "data:image/svg+xml;base64," + btoa(markup);
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = size;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0, size, size);
      return Array.from(context.getImageData(0, 0, size, size).data);
    },
    { markup, size },
  );
  return Buffer.from(pixels);
}

async function main() {
  const write = (path, data) => {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), data);
  };
  for (const [pose, markup] of Object.entries(POSES)) write(`ui/src/art/bird-${pose}.svg`, markup);
  write("ui/src/assets/lockup-horizontal-on-light.svg", lockup("light"));
  write("ui/src/assets/lockup-horizontal-on-dark.svg", lockup("dark"));
  write("tools/icons/app-icon.svg", APP_ICON);
  write("tools/icons/tray-icon.svg", TRAY_ICON);

  const { launchChromium } = await import(join(root, "ui/tests/chromium.mjs"));
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const pngs = {};
    for (const size of [16, 32, 48, 64, 128, 256, 512]) {
      pngs[size] = png(size, await rasterise(page, APP_ICON, size));
    }
    write("icons/32x32.png", pngs[32]);
    write("icons/128x128.png", pngs[128]);
    write("icons/128x128@2x.png", pngs[256]);
    const pick = (sizes) => Object.fromEntries(sizes.map((s) => [s, pngs[s]]));
    write("icons/icon.icns", icns(pick([16, 32, 64, 128, 256, 512])));
    write("icons/icon.ico", ico(pick([16, 32, 48, 64, 128, 256])));
    write(
      "src/config/default_icon.cpp",
      rgbaSource("default", "default_icon.hpp", "kDefaultIconRgba", "kDefaultIconBytes", await rasterise(page, APP_ICON, 32)),
    );
    write(
      "src/config/tray_icon.cpp",
      rgbaSource("tray", "tray_icon.hpp", "kTrayIconRgba", "kTrayIconBytes", await rasterise(page, TRAY_ICON, 32)),
    );
  } finally {
    await browser.close();
  }
}

await main();
