/*
 * Produces both halves of the page bridge as JavaScript text. Each half starts from a template
 * whose %NAME% placeholders are replaced with encoded values: the facility list for the page's
 * world, and the handler name, rights table, limits and pre-split error texts for the isolated
 * world. At run time the two halves meet only through window CustomEvents: a request event
 * carrying a header line and a body, a response event matched to a waiting promise by id, and a
 * push event that event_script builds for native messages.
 */
#include "page/bridge_scripts.hpp"

namespace glimmora::page {
namespace {

// A JSON dump of the text is a quoted, escaped JavaScript string literal. The replace handler
// substitutes invalid UTF-8 instead of throwing, and non-ASCII text stays unescaped.
std::string js_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A reply text around page input, as the pieces before, between and after
// the inserted values, so the script builds exactly the native text.
Json pieces(const std::string& text, std::initializer_list<std::string_view> markers) {
  Json out = Json::array();
  // Each marker is searched for after the end of the previous one, so the markers must appear in
  // the given order. Example: "A\x01B\x02C" with markers \x01 and \x02 gives ["A","B","C"].
  std::size_t from = 0;
  for (auto marker : markers) {
    auto at = text.find(marker, from);
    out.push_back(text.substr(from, at - from));
    from = at + marker.size();
  }
  // The tail after the last marker is always pushed, so n markers give n + 1 pieces.
  out.push_back(text.substr(from));
  return out;
}

void replace_all(std::string& text, std::string_view key, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the key is not expanded
  // again and the loop always ends.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

// Runs with the page; the own-property guard leaves an earlier bridge in place if the script runs
// twice. Each call takes the next numeric id and waits in `pending` until a response with that id
// arrives. reply.value is itself JSON text and is parsed a second time, and a failure there
// rejects the call. Responses with unknown ids or non-string details are dropped. Listeners are
// stored per event name and keyed by listener id, so unlisten removes only its own handler, and
// one handler that throws does not stop the rest. Each facility's make receives invoke and listen,
// and its result is frozen.
const char* const kMainWorld = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'glimmora')) return;

  var REQUEST = 'glimmora-bridge-request';
  var RESPONSE = 'glimmora-bridge-response';
  var EVENT = 'glimmora-bridge-event';
  // Taken before any page script runs, so a page replacing these globals
  // later does not break its own bridge.
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var Custom = CustomEvent;
  var Waiting = Map;
  var Deferred = Promise;
  var freeze = Object.freeze;
  var dispatch = window.dispatchEvent.bind(window);
  var on = window.addEventListener.bind(window);
  var encode = encodeURIComponent;

  var pending = new Waiting();
  var nextCall = 1;
  var listeners = new Waiting();
  var nextListener = 1;

  function errorText(e) {
    if (e && typeof e === 'object' && 'message' in e) return String(e.message);
    return String(e);
  }

  // The request: a JSON header line, then the body (the arguments' JSON
  // text, or a dialog's text).
  function call(kind, cmd, body) {
    return new Deferred(function (resolve, reject) {
      var id = nextCall++;
      var text;
      try {
        text = stringify({ id: id, kind: kind, cmd: cmd }) + '\n' + body;
      } catch (e) {
        reject(errorText(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new Custom(REQUEST, { detail: text }));
    });
  }

  on(RESPONSE, function (event) {
    if (typeof event.detail !== 'string') return;
    var reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    if (!reply || typeof reply !== 'object') return;
    var waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      waiter.reject(String(reply.error));
      return;
    }
    var value;
    try { value = parse(reply.value); } catch (e) { waiter.reject(errorText(e)); return; }
    waiter.resolve(value);
  });

  on(EVENT, function (event) {
    if (typeof event.detail !== 'string') return;
    var message;
    try { message = parse(event.detail); } catch (e) { return; }
    if (!message || typeof message !== 'object') return;
    var handlers = listeners.get(message.event);
    if (!handlers) return;
    handlers.forEach(function (handler, id) {
      try {
        handler({ event: message.event, id: id, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    });
  });

  // Resolves with the command's JSON reply; rejects with its error text.
  function invoke(cmd, args) {
    var name, body;
    try {
      name = String(cmd);
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Deferred.reject(errorText(e));
    }
    return call('invoke', name, body === undefined ? 'null' : body);
  }

  // Resolves with a function that removes the handler again.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Deferred.reject('listen: handler must be a function');
    var name;
    try { name = String(event); } catch (e) { return Deferred.reject(errorText(e)); }
    var id = nextListener++;
    var handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Waiting();
      listeners.set(name, handlers);
    }
    handlers.set(id, handler);
    return Deferred.resolve(function unlisten() { handlers.delete(id); });
  }

  // "file:///abs/path" (as the media commands reply; also with the host
  // "localhost") to the shell's media scheme, which http pages may display;
  // anything else is returned as is.
  function mediaUrl(fileUrl) {
    if (typeof fileUrl !== 'string') return fileUrl;
    var path;
    if (fileUrl.slice(0, 8) === 'file:///') path = fileUrl.slice(7);
    else if (fileUrl.slice(0, 17) === 'file://localhost/') path = fileUrl.slice(16);
    else return fileUrl;
    return 'glimmora-media://localhost' + path.split('/').map(encode).join('/');
  }

  function dialogText(message) {
    try { return message === undefined ? '' : String(message); } catch (e) { return ''; }
  }

  // A native message that returns at once, as the shell's alert always has.
  window.alert = function alert(message) {
    call('alert', '', dialogText(message)).catch(function () {});
  };

  // A native confirmation whose answer is a promise of the choice.
  window.confirm = function confirm(message) {
    return call('confirm', '', dialogText(message)).then(
      function (choice) { return choice === true; },
      function () { return false; });
  };

  var api = { invoke: invoke, listen: listen, mediaUrl: mediaUrl };
  var facilities = [%FACILITIES%];
  facilities.forEach(function (f) {
    try { api[f.name] = freeze(f.make(invoke, listen)); } catch (e) { console.error(e); }
  });

  Object.defineProperty(window, 'glimmora', {
    value: freeze(api),
    enumerable: true,
    configurable: false,
    writable: false
  });
})();
)JS";

// Runs in the bridge's own world and checks a request in this order: rights (top frame, and an
// origin row that either allows everything but `except` or only `only`), body length against
// MAX_ARGS before parsing, JSON validity, then nesting depth. The posted text carries the body
// unchanged. Depth counts containers: with MAX_DEPTH 2, {"a":[1]} passes and {"a":[[1]]} fails.
// cut(text, 100) on 150 units keeps 99 units plus the ellipsis. Dialog text is first sliced to
// MAX_DIALOG + 1 units, so only text that is too long gets cut.
const char* const kIsolatedWorld = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.%HANDLER%;
  if (!channel) return;

  var RIGHTS = %RIGHTS%;
  var MAX_ARGS = %MAX_ARGS%;
  var MAX_DEPTH = %MAX_DEPTH%;
  var MAX_DIALOG = %MAX_DIALOG%;
  var MAX_ECHO = %MAX_ECHO%;
  var REFUSED = %REFUSED%;
  var TOO_LARGE = %TOO_LARGE%;
  var TOO_DEEP = %TOO_DEEP%;
  var own = Object.prototype.hasOwnProperty;
  var isArray = Array.isArray;
  var noted = false;

  // Cut to `max` UTF-16 units with an ellipsis, never inside a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    var end = max - 1;
    var c = text.charCodeAt(end - 1);
    if (c >= 0xD800 && c <= 0xDBFF) end -= 1;
    return text.slice(0, end) + '\u2026';
  }

  // The rights of this frame: only the top frame's, looked up by its
  // security origin, which a page cannot change or fake.
  function rightsHere(origin) {
    if (window.top !== window) return null;
    return own.call(RIGHTS, origin) ? RIGHTS[origin] : null;
  }

  function mayCall(rights, cmd) {
    if (!rights) return false;
    if (rights.all) return rights.except.indexOf(cmd) < 0;
    return rights.only.indexOf(cmd) >= 0;
  }

  // Whether arrays and objects nest no deeper than `max` (no recursion).
  function withinDepth(value, max) {
    var values = [value];
    var depths = [0];
    while (values.length) {
      var v = values.pop();
      var d = depths.pop();
      if (v === null || typeof v !== 'object') continue;
      if (d + 1 > max) return false;
      if (isArray(v)) {
        for (var i = 0; i < v.length; i++) { values.push(v[i]); depths.push(d + 1); }
      } else {
        for (var k in v) if (own.call(v, k)) { values.push(v[k]); depths.push(d + 1); }
      }
    }
    return true;
  }

  function answer(id, reply) {
    reply.id = id;
    window.dispatchEvent(new CustomEvent('glimmora-bridge-response', { detail: JSON.stringify(reply) }));
  }

  function post(id, text) {
    channel.postMessage(text).then(
      function (value) { answer(id, { ok: true, value: typeof value === 'string' ? value : 'null' }); },
      function (error) {
        answer(id, { ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) });
      });
  }

  // The shell logs the first refused call of each frame.
  function note(cmd, origin) {
    if (noted) return;
    noted = true;
    channel.postMessage(JSON.stringify({ kind: 'refused', cmd: cut(cmd, 100), origin: origin,
                                         top: window.top === window })).catch(function () {});
  }

  window.addEventListener('glimmora-bridge-request', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var nl = detail.indexOf('\n');
    if (nl < 0) return;
    var header;
    try { header = JSON.parse(detail.slice(0, nl)); } catch (e) { return; }
    if (!header || typeof header !== 'object') return;
    var id = header.id;
    var kind = typeof header.kind === 'string' ? header.kind : '';
    var origin = String(self.origin);
    var rights = rightsHere(origin);

    if (kind === 'invoke') {
      var cmd = typeof header.cmd === 'string' ? header.cmd : '';
      var shown = cut(cmd, MAX_ECHO);
      if (!mayCall(rights, cmd)) {
        note(cmd, origin);
        answer(id, { ok: false, error: REFUSED[0] + shown + REFUSED[1] + origin + REFUSED[2] });
        return;
      }
      if (detail.length - nl - 1 > MAX_ARGS) {
        answer(id, { ok: false, error: TOO_LARGE[0] + shown + TOO_LARGE[1] });
        return;
      }
      var body = detail.slice(nl + 1);
      var args;
      try { args = JSON.parse(body); } catch (e) {
        answer(id, { ok: false, error: 'invalid bridge message' });
        return;
      }
      if (!withinDepth(args, MAX_DEPTH)) {
        answer(id, { ok: false, error: TOO_DEEP[0] + shown + TOO_DEEP[1] });
        return;
      }
      post(id, '{"kind":"invoke","cmd":' + JSON.stringify(cmd) + ',"origin":' + JSON.stringify(origin) +
               ',"top":true,"args":' + body + '}');
      return;
    }
    if (kind === 'alert' || kind === 'confirm') {
      // Other frames get no window: alert does nothing, confirm says no.
      if (!rights) {
        answer(id, { ok: true, value: kind === 'confirm' ? 'false' : 'null' });
        return;
      }
      var text = cut(detail.slice(nl + 1, nl + 2 + MAX_DIALOG), MAX_DIALOG);
      post(id, JSON.stringify({ kind: kind, origin: origin, top: true, message: text }));
      return;
    }
    answer(id, { ok: false, error: 'invalid bridge message' });
  });
})();
)JS";

}  // namespace

// Each facility becomes an object literal: its name is an escaped string, and its make is the
// facility's glue inserted as code, unchanged, inside parentheses. An empty list leaves "[]" in
// the script.
std::string main_world_script(const std::vector<Facility>& facilities) {
  std::string list;
  for (const auto& f : facilities) {
    if (!list.empty()) list += ",\n    ";
    list += "{ name: " + js_string(f.name) + ", make: (" + f.glue + ") }";
  }
  std::string script = kMainWorld;
  replace_all(script, "%FACILITIES%", list);
  return script;
}

// The handler name goes in as a bare property name, the rights table and the split error texts go
// in as compact JSON, and the limits go in as decimal numbers. The same limits are also passed to
// the builders of the error texts.
std::string isolated_world_script(const Rights& rights, const Limits& limits) {
  auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::string script = kIsolatedWorld;
  replace_all(script, "%HANDLER%", std::string(kBridgeHandler));
  replace_all(script, "%RIGHTS%", dump(rights.script_table()));
  replace_all(script, "%MAX_ARGS%", std::to_string(limits.max_args_text));
  replace_all(script, "%MAX_DEPTH%", std::to_string(limits.max_depth));
  replace_all(script, "%MAX_DIALOG%", std::to_string(limits.max_dialog_text));
  replace_all(script, "%MAX_ECHO%", std::to_string(limits.max_echo));
  // \x01 marks where the command goes (cut to MAX_ECHO) and \x02 where the origin goes, so REFUSED
  // becomes three pieces, while TOO_LARGE and TOO_DEEP become two each.
  replace_all(script, "%REFUSED%", dump(pieces(refusal_text("\x01", "\x02"), {"\x01", "\x02"})));
  replace_all(script, "%TOO_LARGE%", dump(pieces(too_large_text("\x01", limits), {"\x01"})));
  replace_all(script, "%TOO_DEEP%", dump(pieces(too_deep_text("\x01", limits), {"\x01"})));
  return script;
}

// payload_json is inserted unchanged and must be valid JSON text. The detail is then quoted again
// as a string literal, because the page parses event.detail as JSON. Example: event "x" with
// payload {"a":1} gives the detail {"event":"x","payload":{"a":1}}.
std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string detail = "{\"event\":" + js_string(event) + ",\"payload\":" + std::string(payload_json) + "}";
  return "window.dispatchEvent(new CustomEvent('glimmora-bridge-event', { detail: " + js_string(detail) + " }));";
}

}  // namespace glimmora::page
