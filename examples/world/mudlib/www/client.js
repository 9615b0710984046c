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

// The SGR state carried from one frame to the next.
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

function appendSpan(text, className) {
  if (!text) return;
  const follow = scrolledToEnd();
  const span = document.createElement("span");
  if (className) span.className = className;
  span.textContent = text;
  output.appendChild(span);
  trim();
  if (follow) output.scrollTop = output.scrollHeight;
}

function styleClass() {
  const names = [];
  if (style.bold) names.push("b");
  if (style.italic) names.push("i");
  if (style.underline) names.push("u");
  if (style.fg !== null) names.push("fg" + (style.bold && style.fg < 8 ? style.fg + 8 : style.fg));
  if (style.bg !== null) names.push("bg" + style.bg);
  return names.join(" ");
}

function applySgr(params) {
  const codes = params === "" ? [0] : params.split(";").map(n => parseInt(n, 10) || 0);
  for (const code of codes) {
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
  const csi = /\x1b\[([0-9;]*)([@-~])/g;
  let at = 0;
  let match;
  while ((match = csi.exec(text)) !== null) {
    appendSpan(text.slice(at, match.index), styleClass());
    if (match[2] === "m") applySgr(match[1]);
    at = csi.lastIndex;
  }
  let rest = text.slice(at);
  const cut = rest.search(/\x1b(\[[0-9;]*)?$/);
  if (cut >= 0) {
    pendingEscape = rest.slice(cut);
    rest = rest.slice(0, cut);
  }
  appendSpan(rest.replace(/\x1b/g, ""), styleClass());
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
    appendSpan("\n[connection closed]\n", "note");
    socket = null;
  };
}

form.addEventListener("submit", event => {
  event.preventDefault();
  const line = input.value;
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  socket.send(line + "\n");
  appendSpan(line + "\n", "echo");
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
