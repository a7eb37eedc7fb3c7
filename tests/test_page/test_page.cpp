/*
 * Serves a self-contained HTML page from memory, whose script talks to the backend and shows the
 * outcome as a colour and a language label. Its calls go through the WebKit message handler when
 * there is one, with a numbered entry in `pending` that the reply with the same id settles;
 * otherwise they are POSTed to /invoke with the token from the URL's hash. Messages with an
 * `event` name, from `__vantrel_dispatch` or the WebSocket, go to `listeners` instead. A settings
 * event may overtake the first get_settings reply, so that reply leaves an "updated" band as it
 * is. Buttons do nothing until settings have arrived, because a save sends the whole current
 * object with just `language` replaced; the label then changes when the event comes back, not on
 * the click.
 */
#include "test_page/test_page.hpp"

namespace vantrel::testing {
namespace {

// The band at the top tells how far the page got: grey while it waits,
// orange once get_settings answered, green once a settings event arrived,
// red when the backend refused.
constexpr std::string_view kTestPage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Vantrel Hub</title>
<style>
  html, body { margin: 0; height: 100%; background: #090a0c; color: #f5f5f7;
               font: 20px/1.4 "Noto Sans", "Noto Sans CJK SC", sans-serif; }
  #band { position: fixed; top: 0; left: 0; right: 0; height: 48px; background: #5f6368; }
  #band.connected { background: #ff5500; }
  #band.updated { background: #10b981; }
  #band.failed { background: #ef4444; }
  h1 { position: absolute; top: 72px; left: 40px; margin: 0; font-size: 40px; }
  #line { position: absolute; top: 150px; left: 40px; margin: 0; }
  button { position: absolute; top: 240px; width: 300px; height: 120px; font-size: 28px;
           background: #1a1d24; color: #f5f5f7; border: 2px solid #373d4a; border-radius: 12px; }
  #en { left: 40px; } #zh-CN { left: 380px; } #zh-TW { left: 720px; }
  #note { position: absolute; top: 400px; left: 40px; margin: 0; color: #949ba8; }
</style>
</head>
<body>
<div id="band"></div>
<h1>Vantrel Hub</h1>
<p id="line">Language: <span id="lang">…</span></p>
<button id="en" data-lang="en">English</button>
<button id="zh-CN" data-lang="zh-CN">简体中文</button>
<button id="zh-TW" data-lang="zh-TW">繁體中文</button>
<p id="note">A test page in place of the web interface; the backend is running.</p>
<script>
(function () {
  var band = document.getElementById('band');
  var lang = document.getElementById('lang');
  var note = document.getElementById('note');
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel;
  var token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  var pending = {}, nextId = 1, listeners = {}, current = null;

  function deliver(m) {
    if (typeof m === 'string') m = JSON.parse(m);
    if (!m || typeof m !== 'object') return;
    if (typeof m.event === 'string') { if (listeners[m.event]) listeners[m.event](m.payload); return; }
    var p = pending[m.id];
    if (!p) return;
    delete pending[m.id];
    if (m.ok) p.resolve(m.value); else p.reject(new Error(String(m.error)));
  }
  window.__vantrel_dispatch = deliver;

  function invoke(cmd, args) {
    if (handler) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending[id] = { resolve: resolve, reject: reject };
        handler.postMessage({ id: id, cmd: cmd, args: args || {} });
      });
    }
    return fetch('/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token },
      body: JSON.stringify({ cmd: cmd, args: args || {} })
    }).then(function (r) { return r.json(); }).then(function (b) {
      if (b.ok) return b.value;
      throw new Error(String(b.error));
    });
  }
  if (!handler && token) {
    var ws = new WebSocket((location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host +
                           '/events?token=' + encodeURIComponent(token));
    ws.onmessage = function (e) { deliver(String(e.data)); };
  }

  function show(settings) {
    current = settings;
    lang.textContent = settings.language || 'auto';
  }
  listeners['tabberly://settings'] = function (settings) {
    show(settings);
    band.className = 'updated';
  };
  invoke('get_settings').then(function (settings) {
    show(settings);
    if (band.className !== 'updated') band.className = 'connected';
  }, function (e) {
    note.textContent = e.message;
    band.className = 'failed';
  });
  Array.prototype.forEach.call(document.querySelectorAll('button[data-lang]'), function (b) {
    b.addEventListener('click', function () {
      if (!current) return;
      var settings = Object.assign({}, current, { language: b.getAttribute('data-lang') });
      invoke('save_desktop_settings', { settings: settings }).catch(function (e) { note.textContent = e.message; });
    });
  });
})();
</script>
</body>
</html>
)html";

}  // namespace

// The program's main assigns this function to `RunOptions::assets`, so its signature has to stay
// compatible with that member. Style and script are inline in the page, so it needs no second
// asset from here.
std::optional<platform::WebViewApp::Asset> test_page_asset(std::string_view path) {
    // The match is exact and case-sensitive: "/", "/Index.html" and "/index.html?x=1" all give
    // nullopt.
    if (path != "/index.html") return std::nullopt;
    // The type comes first, then the body. `kTestPage` is a view of a static literal, and the
    // explicit std::string gives each asset its own copy of the bytes. The charset agrees with the
    // page's meta tag; the Chinese button labels and the "…" placeholder depend on being read as
    // UTF-8.
    return platform::WebViewApp::Asset{"text/html; charset=utf-8", std::string(kTestPage)};
}

}  // namespace vantrel::testing
