// The membership application in a web browser: an 80x25 terminal whose bytes travel over a
// binary WebSocket to one program run for this page (the server starts it per connection) and
// back. The keys go to the program as the terminal sends them; when the connection ends, the page
// says so and offers to start again.
'use strict';

(() => {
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

  const term = new Terminal({
    cols: 80,
    rows: 25,
    scrollback: 0,
    theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    fontSize: 16,
    customGlyphs: true,              // box-drawing and block characters drawn cell-exact
    drawBoldTextInBrightColors: false,
    minimumContrastRatio: 1,          // the colours exactly as given, never adjusted
    cursorBlink: true,
    cursorStyle: 'underline',
    allowProposedApi: true,           // the decorations that make blinking
  });
  const container = document.getElementById('terminal');
  term.open(container);
  // The canvas renderer draws the box and block characters itself; the DOM renderer, the
  // fallback where the browser has no WebGL, takes them from the font.
  let renderer = 'dom';
  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
    renderer = 'webgl';
  } catch (e) {
    console.warn('WebGL is not available, the terminal draws with the DOM renderer', e);
  }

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

  // --- Keys and paste ------------------------------------------------------------------------
  // Ctrl+V (and Ctrl+Shift+V, Cmd+V) is left to the browser, which pastes; the terminal sends the
  // pasted text as typed keys.
  term.attachCustomKeyEventHandler(event => {
    const paste = (event.ctrlKey || event.metaKey) && !event.altKey &&
                  (event.key === 'v' || event.key === 'V');
    return !paste;
  });

  // --- The connection ------------------------------------------------------------------------
  const encoder = new TextEncoder();
  const ended = document.getElementById('ended');
  const endedText = document.getElementById('ended-text');
  const again = document.getElementById('again');
  let socket = null;
  let connected = false;

  function send(bytes) {
    if (connected && socket.readyState === WebSocket.OPEN) socket.send(bytes);
  }
  term.onData(data => send(encoder.encode(data)));
  term.onBinary(data => send(Uint8Array.from(data, c => c.charCodeAt(0) & 0xff)));

  function connect() {
    ended.hidden = true;
    term.reset();
    coverKey = '';
    updateBlinking();
    const url = new URL('.', window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(url.href);
    socket.binaryType = 'arraybuffer';
    let opened = false;
    socket.onopen = () => {
      opened = true;
      connected = true;
      term.focus();
    };
    socket.onmessage = event => {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
      else term.write(event.data);
    };
    socket.onclose = () => {
      connected = false;
      endedText.textContent = opened ? 'The session has ended.'
                                     : 'The application could not be reached.';
      ended.hidden = false;
      again.focus();
    };
  }
  again.addEventListener('click', connect);

  // The focus stays on the terminal while the session lasts.
  term.textarea.addEventListener('blur', () => {
    if (connected) setTimeout(() => { if (connected) term.focus(); }, 0);
  });
  window.addEventListener('focus', () => { if (connected) term.focus(); });

  // For the tests and the benchmark that drive the page.
  window.talvik = {
    term,
    renderer: () => renderer,
    connected: () => connected,
  };

  connect();
})();
