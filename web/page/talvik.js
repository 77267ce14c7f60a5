// The membership application in a web browser: an 80x25 terminal whose bytes travel over a
// binary WebSocket to one program run for this page (the server starts it per connection) and
// back. The keys go to the program as the terminal sends them; when the connection ends, the page
// says so and offers to start again.
//
// The build puts the terminal's versions into the names below (the files it copies carry them,
// so that a server can let browsers keep them for good).
import { Terminal } from './xterm-@XTERM_VERSION@.js';
import { WebglAddon } from './addon-webgl-@WEBGL_VERSION@.js';

// The sixteen colours of the PC's text screen, as its VGA card drew them, in the terminal's
// palette order (ANSI: black, red, green, yellow, blue, magenta, cyan, white, then bright).
const palette = [
  '#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa', '#aaaaaa',
  '#555555', '#ff5555', '#55ff55', '#ffff55', '#5555ff', '#ff55ff', '#55ffff', '#ffffff',
];
const names = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
const theme = { foreground: palette[7], background: palette[0], cursor: palette[7],
                cursorAccent: palette[0] };
names.forEach((name, i) => {
  theme[name] = palette[i];
  theme['bright' + name[0].toUpperCase() + name.slice(1)] = palette[i + 8];
});

// The PC's characters blink about twice a second.
const blinkHalfPeriodMs = 267;
// The largest font: 80x25 cells of it fill a laptop's window; smaller windows get a smaller one.
const largestFontSize = 16;
// The connection's check: when nothing has come for `heartbeatMs`, the page asks the program for
// its status (CSI 5 n, which a program that takes part answers with CSI 0 n); once it has
// answered, a silence of `lostMs` means the connection is lost. The tests set shorter times.
const timing = { heartbeatMs: 10000, lostMs: 30000, ...(window.talvikTiming ?? {}) };
const statusRequest = '\x1b[5n';

const storage = (() => {
  try {
    return window.localStorage;
  } catch {
    return null;  // storage refused: the switch is not remembered
  }
})();
const readerKey = 'talvik.screenReaderMode';

const term = new Terminal({
  cols: 80,
  rows: 25,
  scrollback: 0,
  theme,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
  // A first guess from the window's width (a cell about 0.6 of the font wide), so that the
  // terminal never starts wider than a phone's window; fit() sets the exact size.
  fontSize: Math.max(4, Math.min(largestFontSize,
                                 Math.floor((window.innerWidth - 12) / 80 / 0.62 * 4) / 4)),
  customGlyphs: true,              // box-drawing and block characters drawn cell-exact
  drawBoldTextInBrightColors: false,
  minimumContrastRatio: 1,          // the colours exactly as given, never adjusted
  cursorBlink: true,
  cursorStyle: 'underline',
  cursorInactiveStyle: 'none',      // no hollow box where the focus is elsewhere
  screenReaderMode: storage?.getItem(readerKey) === 'on',
  allowProposedApi: true,           // the decorations that make blinking
});
const container = document.getElementById('terminal');
term.open(container);
// What the terminal is, read out where its input takes the focus.
term.textarea.setAttribute('aria-describedby', 'about');
// The canvas renderer draws the box and block characters itself; the DOM renderer, the
// fallback where the browser has no WebGL, takes them from the font.
let renderer = 'dom';
try {
  const webgl = new WebglAddon();
  webgl.onContextLoss(() => webgl.dispose());
  term.loadAddon(webgl);
  renderer = 'webgl';
} catch (e) {
  console.warn('WebGL is not available, the terminal draws with the DOM renderer', e);
}

// --- The size: the whole 80x25 screen in the window -------------------------------------------
const main = document.querySelector('main');
function screenBox() {
  return container.querySelector('.xterm-screen').getBoundingClientRect();
}
// The font as large as lets the 80x25 cells fit the window's width and height beside the
// page's other parts, never larger than the largest. The cells' size follows the font's only
// roughly (the terminal rounds it to whole device pixels), so it is checked after each step.
function fit() {
  const root = document.documentElement;
  const style = getComputedStyle(main);
  const frame = container.offsetWidth - container.clientWidth +
                parseFloat(getComputedStyle(container).paddingLeft) * 2;
  // The narrow window's margin on either side (see the style sheet).
  const width = root.clientWidth - 2 * 3 - frame;
  const others = main.getBoundingClientRect().height - container.getBoundingClientRect().height;
  const height = window.innerHeight - parseFloat(style.marginTop) -
                 parseFloat(style.marginBottom) - others - frame;
  const fits = () => {
    const box = screenBox();
    return box.width <= width + 0.5 && box.height <= height + 0.5;
  };
  // One step to the size that the cells at the present one say fits, then down until it does.
  let size = term.options.fontSize;
  const box = screenBox();
  const scale = Math.min(width / box.width, height / box.height);
  const next = Math.max(4, Math.min(largestFontSize, Math.floor(size * scale * 4) / 4));
  if (next !== size) term.options.fontSize = size = next;
  while (!fits() && size > 4) term.options.fontSize = size -= 0.25;
}
let fitQueued = false;
function queueFit() {
  if (fitQueued) return;
  fitQueued = true;
  requestAnimationFrame(() => {
    fitQueued = false;
    fit();
  });
}
window.addEventListener('resize', queueFit);
window.addEventListener('orientationchange', queueFit);
screen.orientation?.addEventListener?.('change', queueFit);
// The fonts arrive after the first measure.
document.fonts?.ready.then(queueFit);
fit();

// --- Blinking ------------------------------------------------------------------------------
// Runs of blinking characters get a cover in their background colour, shown in the dark half.
let covers = [];
let coverKey = '';
function updateBlinking() {
  const buffer = term.buffer.active;
  const runs = [];
  const cell = buffer.getNullCell();
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.getLine(buffer.baseY + y);
    if (!line) continue;
    let run = null;
    for (let x = 0; x < term.cols; ++x) {
      line.getCell(x, cell);
      const chars = cell.getChars();
      const blinking = cell.isBlink() && chars !== '' && chars !== ' ';
      const bg = cell.isBgPalette() ? palette[cell.getBgColor()] : palette[0];
      if (blinking && run && run.bg === bg && run.x + run.width === x) {
        ++run.width;
      } else if (blinking) {
        run = { y, x, width: 1, bg };
        runs.push(run);
      } else {
        run = null;
      }
    }
  }
  const key = runs.map(r => `${r.y},${r.x},${r.width},${r.bg}`).join(';');
  if (key === coverKey) return;
  coverKey = key;
  covers.forEach(c => c.dispose());
  covers = [];
  for (const r of runs) {
    const marker = term.registerMarker(r.y - buffer.cursorY);
    if (!marker) continue;
    const decoration = term.registerDecoration({ marker, x: r.x, width: r.width, layer: 'top' });
    if (!decoration) {
      marker.dispose();
      continue;
    }
    decoration.onRender(element => {
      element.classList.add('talvik-blink');
      element.style.backgroundColor = r.bg;
    });
    decoration.onDispose(() => marker.dispose());
    covers.push(decoration);
  }
}
term.onWriteParsed(updateBlinking);
setInterval(() => container.classList.toggle('talvik-blink-dark'), blinkHalfPeriodMs);

// The bell (a key the program refuses, a letter it cannot take) flashes the terminal's frame.
let bellTimer = null;
term.onBell(() => {
  container.classList.add('talvik-bell');
  clearTimeout(bellTimer);
  bellTimer = setTimeout(() => container.classList.remove('talvik-bell'), 250);
});

// --- Keys and paste ------------------------------------------------------------------------
// Ctrl+V (and Ctrl+Shift+V, Cmd+V) is left to the browser, which pastes; the terminal sends the
// pasted text as typed keys. F6 (the browser's key for moving between the parts of a window)
// takes the focus out of the terminal to the page's next control; Tab stays the form's key.
let leftOnPurpose = false;
term.attachCustomKeyEventHandler(event => {
  const paste = (event.ctrlKey || event.metaKey) && !event.altKey &&
                (event.key === 'v' || event.key === 'V');
  if (event.key === 'F6' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    if (event.type === 'keydown') {
      event.preventDefault();
      leaveTerminal(event.shiftKey);
    }
    return false;
  }
  return !paste;
});
function leaveTerminal(backwards) {
  leftOnPurpose = true;
  const controls = [...document.querySelectorAll('input, button, a[href]')]
    .filter(e => !e.disabled && e.offsetParent !== null && e.tabIndex >= 0);
  const after = controls.filter(e =>
    container.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
  const before = controls.filter(e => !after.includes(e));
  const target = backwards ? (before.at(-1) ?? after.at(-1)) : (after[0] ?? before[0]);
  if (target) target.focus();
  else term.blur();
}

// The keys a phone's keyboard lacks, as buttons that send exactly what the terminal sends for
// the key (the cursor keys as the program has set them: ESC [ or, in application mode, ESC O).
function keySequence(key) {
  const application = term.modes.applicationCursorKeysMode;
  const cursor = final => (application ? '\x1bO' : '\x1b[') + final;
  switch (key) {
    case 'Escape': return '\x1b';
    case 'Enter': return '\r';
    case 'Backspace': return '\x7f';
    case 'Home': return cursor('H');
    case 'End': return cursor('F');
    case 'ArrowUp': return cursor('A');
    case 'ArrowDown': return cursor('B');
    case 'ArrowRight': return cursor('C');
    case 'ArrowLeft': return cursor('D');
    case 'Insert': return '\x1b[2~';
    case 'Delete': return '\x1b[3~';
    default: return '';
  }
}
for (const button of document.querySelectorAll('#keys button')) {
  // A press on a key leaves the focus (and a phone's keyboard) where it was.
  button.addEventListener('pointerdown', event => event.preventDefault());
  button.addEventListener('mousedown', event => event.preventDefault());
  button.addEventListener('click', () => {
    const data = keySequence(button.dataset.key);
    if (data) term.input(data, true);
  });
}

// --- The screen reader's switch ---------------------------------------------------------------
const reader = document.getElementById('reader');
reader.checked = term.options.screenReaderMode;
reader.addEventListener('change', () => {
  term.options.screenReaderMode = reader.checked;
  try {
    storage?.setItem(readerKey, reader.checked ? 'on' : 'off');
  } catch { /* not remembered */ }
});

// --- The connection ------------------------------------------------------------------------
const encoder = new TextEncoder();
const ended = document.getElementById('ended');
const endedText = document.getElementById('ended-text');
const again = document.getElementById('again');
let socket = null;
let connected = false;
let checker = null;

function send(bytes) {
  if (connected && socket.readyState === WebSocket.OPEN) socket.send(bytes);
}
term.onData(data => send(encoder.encode(data)));
term.onBinary(data => send(Uint8Array.from(data, c => c.charCodeAt(0) & 0xff)));

// The program's answer to the status request: taken here, never drawn.
let answersStatus = false;
term.parser.registerCsiHandler({ final: 'n' }, params => {
  if (params.length !== 1 || params[0] !== 0) return false;
  answersStatus = true;
  return true;
});

function showEnd(text) {
  connected = false;
  clearInterval(checker);
  // The cursor goes with the session.
  term.write('\x1b[?25l');
  endedText.textContent = text;
  ended.hidden = false;
  again.focus();
}

// A refused connection: a server that answers a plain request at the session's address is up and
// refused only for now (busy: at its limit of sessions, or of this address's connections).
async function refusedBecause() {
  try {
    const response = await fetch(sessionUrl('http'), { cache: 'no-store' });
    if (response.status >= 502 && response.status <= 504) return 'unreachable';
    return 'busy';
  } catch {
    return 'unreachable';
  }
}

function sessionUrl(scheme) {
  const url = new URL('session', window.location.href);
  const secure = url.protocol === 'https:';
  url.protocol = scheme === 'ws' ? (secure ? 'wss:' : 'ws:') : url.protocol;
  return url.href;
}

function connect() {
  ended.hidden = true;
  term.reset();
  coverKey = '';
  updateBlinking();
  answersStatus = false;
  const current = new WebSocket(sessionUrl('ws'));
  socket = current;
  current.binaryType = 'arraybuffer';
  let opened = false;
  let lost = false;
  let heard = performance.now();
  current.onopen = () => {
    opened = true;
    connected = true;
    heard = performance.now();
    send(encoder.encode(statusRequest));
    term.focus();
    checker = setInterval(() => {
      const silent = performance.now() - heard;
      if (answersStatus && silent >= timing.lostMs) {
        lost = true;
        showEnd('The connection was lost.');
        current.close();
      } else if (silent >= timing.heartbeatMs) {
        send(encoder.encode(statusRequest));
      }
    }, Math.max(50, Math.min(timing.heartbeatMs, timing.lostMs) / 4));
  };
  current.onmessage = event => {
    heard = performance.now();
    if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    else term.write(event.data);
  };
  current.onclose = async () => {
    if (lost || socket !== current) return;
    if (opened) {
      showEnd('The session has ended.');
      return;
    }
    connected = false;
    const why = await refusedBecause();
    if (socket !== current) return;
    showEnd(why === 'busy' ? 'The application is busy: please try again in a minute.'
                           : 'The application could not be reached.');
  };
}
again.addEventListener('click', connect);

// The focus stays on the terminal while the session lasts, unless F6 took it elsewhere; it comes
// back when the terminal is clicked or tabbed to.
term.textarea.addEventListener('focus', () => { leftOnPurpose = false; });
term.textarea.addEventListener('blur', () => {
  if (connected && !leftOnPurpose) {
    setTimeout(() => { if (connected && !leftOnPurpose) term.focus(); }, 0);
  }
});
window.addEventListener('focus', () => { if (connected && !leftOnPurpose) term.focus(); });
container.addEventListener('mousedown', () => { leftOnPurpose = false; });

// For the tests and the benchmark that drive the page.
window.talvik = {
  term,
  renderer: () => renderer,
  connected: () => connected,
  // Whether the program has answered the connection's check in this session.
  checked: () => answersStatus,
  fit,
};

connect();
