/*
 * Holds the two page-bridge scripts as raw JavaScript strings, and both must be injected for a
 * call to finish. The main-world script numbers each call, keeps its resolve and reject under that
 * number, and sends the JSON text in a request event. The isolated-world script hears that event
 * and forwards the fields to the native "glimmora" message handler. It then sends back a response
 * event that carries the same number, and the main-world script settles the waiting promise by it.
 * If no response comes, the entry stays in the pending map and the promise never settles.
 */
#include "platform/linux/bridge_scripts.hpp"

namespace glimmora::platform::linux_host {

const char* const kBridgeMainWorldScript = R"JS((function () {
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

  function call(kind, fields) {
    return new Deferred(function (resolve, reject) {
      var id = nextCall++;
      var text;
      try {
        fields.id = id;
        fields.kind = kind;
        text = stringify(fields);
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
    var name;
    try { name = String(cmd); } catch (e) { return Deferred.reject(errorText(e)); }
    return call('invoke', { cmd: name, args: args === undefined ? {} : args });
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
  // "localhost") to the shell's media
  // scheme, which http pages may display; anything else is returned as is.
  function mediaUrl(fileUrl) {
    if (typeof fileUrl !== 'string') return fileUrl;
    var path;
    if (fileUrl.slice(0, 8) === 'file:///') path = fileUrl.slice(7);
    else if (fileUrl.slice(0, 17) === 'file://localhost/') path = fileUrl.slice(16);
    else return fileUrl;
    return 'glimmora-media://localhost' + path.split('/').map(encode).join('/');
  }

  // A native confirmation whose answer is a promise of the choice.
  window.confirm = function confirm(message) {
    var text;
    try { text = message === undefined ? '' : String(message); } catch (e) { text = ''; }
    return call('confirm', { message: text }).then(
      function (choice) { return choice === true; },
      function () { return false; });
  };

  Object.defineProperty(window, 'glimmora', {
    value: { invoke: invoke, listen: listen, mediaUrl: mediaUrl },
    enumerable: true,
    configurable: false,
    writable: false
  });
})();
)JS";

// With no "glimmora" message handler, this script returns before listening, so calls from the main
// world stay pending. Fields are normalised before posting: a non-string cmd becomes "", undefined
// args become null, and a missing message becomes "". A non-string result is sent as the text
// "null", which the main world parses to null. The request's id is echoed whatever its type.
const char* const kBridgeIsolatedWorldScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.glimmora;
  if (!channel) return;

  window.addEventListener('glimmora-bridge-request', function (event) {
    if (typeof event.detail !== 'string') return;
    var request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (!request || typeof request !== 'object') return;
    var id = request.id;
    function answer(reply) {
      reply.id = id;
      window.dispatchEvent(new CustomEvent('glimmora-bridge-response', { detail: JSON.stringify(reply) }));
    }
    var message = {
      kind: String(request.kind),
      cmd: typeof request.cmd === 'string' ? request.cmd : '',
      args: request.args === undefined ? null : request.args,
      message: typeof request.message === 'string' ? request.message : '',
      // Read here, out of the page's reach: the frame's own origin and
      // whether it is the top frame.
      origin: window.location.origin,
      top: window.top === window
    };
    channel.postMessage(message).then(
      function (value) { answer({ ok: true, value: typeof value === 'string' ? value : 'null' }); },
      function (error) {
        answer({ ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) });
      });
  });
})();
)JS";

}  // namespace glimmora::platform::linux_host
