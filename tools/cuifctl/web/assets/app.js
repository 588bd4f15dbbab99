// The placeholder's whole script: the token from the address, the stream's messages as lines.
const token = new URLSearchParams(location.search).get("token") || "";
const log = document.getElementById("log");
const stream = new EventSource("/api/stream?token=" + encodeURIComponent(token));
for (const kind of ["hello", "event", "link", "version", "sent", "rate", "dropped"]) {
  stream.addEventListener(kind, (m) => { log.textContent = kind + " " + m.data + "\n" + log.textContent.slice(0, 20000); });
}
