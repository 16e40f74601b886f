// The talker's chat page: one WebSocket to /chat/socket. The talker sends
// JSON messages (text with ANSI colours, prompt marks, echo on/off and GMCP
// room events); the page sends back each typed line as one text message.
(function () {
  "use strict";
  var log = document.getElementById("log");
  var people = document.getElementById("people");
  var roomName = document.getElementById("room");
  var statusLine = document.getElementById("status");
  var form = document.getElementById("entry");
  var promptLabel = document.getElementById("prompt");
  var line = document.getElementById("line");
  var secret = document.getElementById("secret");
  var reconnectButton = document.getElementById("reconnect");
  var maxLines = 2000;
  var socket = null;
  var current = null;
  var style = { fg: -1, bg: -1, bold: false, under: false, blink: false, reverse: false };
  var escape = "";
  var history = [];
  var historyAt = 0;
  var retryDelay = 1000;
  var players = [];
  var promptMarks = false;

  function newLine() {
    current = document.createElement("div");
    log.appendChild(current);
    while (log.childNodes.length > maxLines) log.removeChild(log.firstChild);
  }

  function atBottom() {
    return log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  }

  function classes() {
    var fg = style.reverse ? style.bg : style.fg;
    var bg = style.reverse ? (style.fg < 0 ? 7 : style.fg) : style.bg;
    if (style.reverse && fg < 0) fg = 0;
    var names = [];
    if (fg >= 0) names.push("f" + fg);
    if (bg >= 0) names.push("g" + bg);
    if (style.bold) names.push("b");
    if (style.under) names.push("u");
    if (style.blink) names.push("k");
    return names.join(" ");
  }

  function applySgr(params) {
    var codes = params === "" ? [0] : params.split(";").map(Number);
    codes.forEach(function (code) {
      if (code === 0) style = { fg: -1, bg: -1, bold: false, under: false, blink: false, reverse: false };
      else if (code === 1) style.bold = true;
      else if (code === 4) style.under = true;
      else if (code === 5) style.blink = true;
      else if (code === 7) style.reverse = true;
      else if (code >= 30 && code <= 37) style.fg = code - 30;
      else if (code >= 40 && code <= 47) style.bg = code - 40;
    });
  }

  function appendRun(text) {
    if (!text) return;
    if (!current) newLine();
    var span = document.createElement("span");
    var names = classes();
    if (names) span.className = names;
    span.textContent = text;
    current.appendChild(span);
  }

  // Text as the talker sent it: line ends, and ANSI colour sequences, which
  // may be cut between two messages.
  function showText(text) {
    var follow = atBottom();
    var run = "";
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (escape) {
        escape += c;
        if (/[A-Za-z]/.test(c) || escape.length > 16) {
          var m = /^\x1b\[([0-9;]*)m$/.exec(escape);
          if (m) applySgr(m[1]);
          escape = "";
        }
      } else if (c === "\x1b") {
        appendRun(run);
        run = "";
        escape = c;
      } else if (c === "\n") {
        appendRun(run);
        run = "";
        if (!current) newLine();
        current = null;
      } else if (c !== "\r" && c !== "\x07") {
        run += c;
      }
    }
    appendRun(run);
    // Until the talker marks its prompts (its first one comes before the
    // page has agreed to the marks), a line left open is taken as one.
    if (!promptMarks && current) showPrompt();
    if (follow) log.scrollTop = log.scrollHeight;
  }

  function notice(text) {
    current = null;
    newLine();
    current.className = "notice";
    current.textContent = text;
    current = null;
    log.scrollTop = log.scrollHeight;
  }

  function showPrompt() {
    var text = current ? current.textContent.trim() : "";
    promptLabel.textContent = text || "Say";
  }

  function setEcho(on) {
    line.hidden = !on;
    secret.hidden = on;
    secret.value = "";
    (on ? line : secret).focus();
  }

  function showPeople() {
    people.textContent = "";
    players.forEach(function (p) {
      var item = document.createElement("li");
      item.textContent = p.name;
      if (p.fullname && p.fullname !== p.name) item.title = p.fullname;
      people.appendChild(item);
    });
  }

  function gmcp(name, data) {
    var value = null;
    try { value = data ? JSON.parse(data) : null; } catch (e) { return; }
    if (name === "Room.Info" && value && value.name) {
      roomName.textContent = value.name;
      document.title = value.name + " - chat";
    } else if (name === "Room.Players" && Array.isArray(value)) {
      players = value.filter(function (p) { return p && p.name; });
      showPeople();
    } else if (name === "Room.AddPlayer" && value && value.name) {
      players = players.filter(function (p) { return p.name !== value.name; });
      players.push(value);
      showPeople();
    } else if (name === "Room.RemovePlayer") {
      var gone = typeof value === "string" ? value : value && value.name;
      players = players.filter(function (p) { return p.name !== gone; });
      showPeople();
    }
  }

  function receive(event) {
    var m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    if (m.t === "text") showText(m.s);
    else if (m.t === "prompt") {
      promptMarks = true;
      showPrompt();
    }
    else if (m.t === "echo") setEcho(m.on);
    else if (m.t === "gmcp") gmcp(m.p, m.d);
  }

  function connect() {
    reconnectButton.hidden = true;
    statusLine.textContent = "Connecting...";
    var scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/chat/socket");
    socket.onopen = function () {
      promptMarks = false;
      roomName.textContent = "Logging on";
      statusLine.textContent = "Connected";
      retryDelay = 1000;
      setEcho(true);
    };
    socket.onmessage = receive;
    socket.onclose = function (event) {
      socket = null;
      players = [];
      showPeople();
      roomName.textContent = "Not connected";
      promptLabel.textContent = "Say";
      setEcho(true);
      if (event.code === 1000) {
        notice("The talker closed the connection.");
        statusLine.textContent = "Disconnected";
        reconnectButton.hidden = false;
        return;
      }
      var seconds = Math.round(retryDelay / 1000);
      notice("Connection lost; reconnecting in " + seconds + (seconds === 1 ? " second." : " seconds."));
      statusLine.textContent = "Reconnecting...";
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 30000);
    };
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var hidden = line.hidden;
    var field = hidden ? secret : line;
    var text = field.value;
    field.value = "";
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    if (!hidden) {
      appendRun(text);
      if (text) history.push(text);
      if (history.length > 100) history.shift();
      historyAt = history.length;
    }
    current = null;
    promptLabel.textContent = "Say";
    socket.send(text);
    log.scrollTop = log.scrollHeight;
  });

  line.addEventListener("keydown", function (event) {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    historyAt += event.key === "ArrowUp" ? -1 : 1;
    historyAt = Math.max(0, Math.min(history.length, historyAt));
    line.value = historyAt < history.length ? history[historyAt] : "";
  });

  reconnectButton.addEventListener("click", connect);
  connect();
})();
