// The Example World's browser client: one WebSocket on the "ascii"
// sub-protocol, its output shown as a terminal with ANSI colours, an input
// line with a history of what was typed.
"use strict";

const output = document.getElementById("output");
const form = document.getElementById("command");
const input = document.getElementById("input");
const statusText = document.getElementById("status");
const reconnect = document.getElementById("reconnect");

const MAX_LINES = 5000;   // older output is dropped so the page stays fast
const MAX_HISTORY = 200;

let socket = null;
const decoder = new TextDecoder("utf-8");
const history = [];
let historyAt = 0;        // history.length means "the line being typed"
let draft = "";

// The SGR state carried from one frame to the next.  A colour is null (the
// default), a palette index 0-15 (styled by client.css) or a CSS colour for
// the 256-colour cube and grey ramp and for true colour.
const style = { bold: false, italic: false, underline: false, fg: null, bg: null };
let pendingEscape = "";   // an escape sequence cut at the end of a frame

function setStatus(text, kind) {
  statusText.textContent = text;
  statusText.className = "status " + kind;
  reconnect.hidden = kind !== "closed";
}

function scrolledToEnd() {
  return output.scrollHeight - output.scrollTop - output.clientHeight < 40;
}

function trim() {
  while (output.childNodes.length > MAX_LINES) output.removeChild(output.firstChild);
}

function appendSpan(text, look) {
  if (!text) return;
  const follow = scrolledToEnd();
  const span = document.createElement("span");
  if (look && look.className) span.className = look.className;
  if (look && look.color) span.style.color = look.color;
  if (look && look.background) span.style.backgroundColor = look.background;
  span.textContent = text;
  output.appendChild(span);
  trim();
  if (follow) output.scrollTop = output.scrollHeight;
}

// The current style as class names for the palette and attributes, and
// inline colours for everything beyond the 16 palette entries.
function currentLook() {
  const names = [];
  const look = {};
  if (style.bold) names.push("b");
  if (style.italic) names.push("i");
  if (style.underline) names.push("u");
  if (typeof style.fg === "number") names.push("fg" + (style.bold && style.fg < 8 ? style.fg + 8 : style.fg));
  else if (style.fg !== null) look.color = style.fg;
  if (typeof style.bg === "number") names.push("bg" + style.bg);
  else if (style.bg !== null) look.background = style.bg;
  look.className = names.join(" ");
  return look;
}

function byte(n) {
  return Number.isInteger(n) && n >= 0 && n <= 255;
}

// Entry n of the xterm 256-colour table: the 16 palette colours, a 6x6x6
// cube, then 24 greys.
function xtermColour(n) {
  if (n < 16) return n;
  if (n < 232) {
    const level = v => (v ? 55 + v * 40 : 0);
    n -= 16;
    return `rgb(${level(Math.floor(n / 36))}, ${level(Math.floor(n / 6) % 6)}, ${level(n % 6)})`;
  }
  const grey = 8 + (n - 232) * 10;
  return `rgb(${grey}, ${grey}, ${grey})`;
}

// The colour of an extended colour code (38 or 48) from its arguments:
// [5, n] or [2, r, g, b].  Returns the colour (undefined when the arguments
// are malformed, which leaves the colour as it was) and how many arguments
// it took.
function extendedColour(args) {
  if (args[0] === 5) return { colour: byte(args[1]) ? xtermColour(args[1]) : undefined, used: 2 };
  if (args[0] === 2) {
    const [r, g, b] = args.slice(1, 4);
    return { colour: byte(r) && byte(g) && byte(b) ? `rgb(${r}, ${g}, ${b})` : undefined, used: 4 };
  }
  return { colour: undefined, used: args.length };
}

function number(text) {
  return text === "" ? 0 : parseInt(text, 10);
}

function applySgr(params) {
  const fields = params === "" ? [""] : params.split(";");
  for (let at = 0; at < fields.length; at++) {
    // "38:5:n" and "38:2::r:g:b" carry their arguments in one field.
    const parts = fields[at].split(":");
    const code = number(parts[0]);
    if (code === 38 || code === 48) {
      let args;
      if (parts.length > 1) {
        args = parts.slice(1).map(number);
        if (args[0] === 2 && args.length === 5) args.splice(1, 1);   // a colour space id
      } else {
        args = fields.slice(at + 1).map(number);
      }
      const { colour, used } = extendedColour(args);
      if (parts.length === 1) at += used;
      if (colour !== undefined) {
        if (code === 38) style.fg = colour;
        else style.bg = colour;
      }
      continue;
    }
    if (code === 0) Object.assign(style, { bold: false, italic: false, underline: false, fg: null, bg: null });
    else if (code === 1) style.bold = true;
    else if (code === 3) style.italic = true;
    else if (code === 4) style.underline = true;
    else if (code === 22) style.bold = false;
    else if (code === 23) style.italic = false;
    else if (code === 24) style.underline = false;
    else if (code >= 30 && code <= 37) style.fg = code - 30;
    else if (code === 39) style.fg = null;
    else if (code >= 40 && code <= 47) style.bg = code - 40;
    else if (code === 49) style.bg = null;
    else if (code >= 90 && code <= 97) style.fg = code - 90 + 8;
    else if (code >= 100 && code <= 107) style.bg = code - 100 + 8;
  }
}

// Text from the server: plain runs become spans in the current style;
// CSI sequences change the style (SGR) or are dropped.
function show(text) {
  text = pendingEscape + text.replace(/\r/g, "");
  pendingEscape = "";
  // ESC [, parameter bytes, intermediate bytes, one final byte.
  const csi = /\x1b\[([0-?]*)([ -\/]*)([@-~])/g;
  let at = 0;
  let match;
  while ((match = csi.exec(text)) !== null) {
    appendSpan(text.slice(at, match.index), currentLook());
    if (match[3] === "m" && match[2] === "" && /^[0-9;:]*$/.test(match[1])) applySgr(match[1]);
    at = csi.lastIndex;
  }
  let rest = text.slice(at);
  const cut = rest.search(/\x1b(\[[0-?]*[ -\/]*)?$/);
  if (cut >= 0) {
    pendingEscape = rest.slice(cut);
    rest = rest.slice(0, cut);
  }
  appendSpan(rest.replace(/\x1b/g, ""), currentLook());
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(scheme + "//" + location.host + "/", "ascii");
  socket.binaryType = "arraybuffer";
  setStatus("connecting", "");
  socket.onopen = () => {
    setStatus("connected", "open");
    input.focus();
  };
  socket.onmessage = event => {
    if (typeof event.data === "string") show(event.data);
    else show(decoder.decode(event.data, { stream: true }));
  };
  socket.onclose = () => {
    setStatus("disconnected", "closed");
    appendSpan("\n[connection closed]\n", { className: "note" });
    socket = null;
  };
}

form.addEventListener("submit", event => {
  event.preventDefault();
  const line = input.value;
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send(line + "\n");
  appendSpan(line + "\n", { className: "echo" });
  if (line !== "" && history[history.length - 1] !== line) {
    history.push(line);
    if (history.length > MAX_HISTORY) history.shift();
  }
  historyAt = history.length;
  draft = "";
  input.value = "";
});

input.addEventListener("keydown", event => {
  if (event.key === "ArrowUp" && historyAt > 0) {
    if (historyAt === history.length) draft = input.value;
    historyAt--;
    input.value = history[historyAt];
  } else if (event.key === "ArrowDown" && historyAt < history.length) {
    historyAt++;
    input.value = historyAt === history.length ? draft : history[historyAt];
  } else {
    return;
  }
  event.preventDefault();
  input.setSelectionRange(input.value.length, input.value.length);
});

reconnect.addEventListener("click", connect);
output.addEventListener("click", () => {
  if (!window.getSelection().toString()) input.focus();
});

connect();
