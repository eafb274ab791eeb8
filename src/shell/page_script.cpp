// The script placed in the page before its own scripts run.
#include "shell/page_script.h"

#include "shell/events.h"

namespace orvane::shell {
namespace {

// The page's transport. The page's host module hands it one call {cmd, args} and gets a promise; the call
// travels to the message handler as {"id", "cmd", "payload": JSON text of args} (or "bytes" for a byte
// array), and the native side settles it through __answer(id, ok, value).
constexpr std::string_view bridge_source = R"JS((function () {
  'use strict';
  if (window.__ORVANE_IPC__) return;
  Object.defineProperty(window, '__ORVANE_OS__', { value: Object.freeze(__OS_VALUES__), writable: false, configurable: false });
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
  let nextId = 1;
  const pending = new Map();

  function transport(call) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      const args = call ? call.args : undefined;
      const message = { id: id, cmd: String(call ? call.cmd : '') };
      try {
        if (!port) throw new Error('the native bridge is not available');
        if (args instanceof ArrayBuffer) {
          message.bytes = Array.from(new Uint8Array(args));
        } else if (ArrayBuffer.isView(args)) {
          message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        } else {
          message.payload = JSON.stringify(args === undefined ? {} : args);
        }
        pending.set(id, { resolve: resolve, reject: reject });
        port.postMessage(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
    });
  }
  Object.defineProperty(transport, '__answer', {
    value: function (id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    }
  });
  Object.defineProperty(window, '__ORVANE_IPC__', { value: Object.freeze(transport), writable: false, configurable: false });
  const invoke = function (cmd, args) { return transport({ cmd: cmd, args: args }); };

  // Links that open in a new window, or are clicked with Ctrl or Shift, leave the application: when no page
  // handler took the click and the address is another origin's web or mail or phone address, the system's
  // default handler gets it instead of the web view.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const target = event.target;
    const link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (error) {
      return;
    }
    if (url.origin === window.location.origin) return;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";

}  // namespace

// Builds the script by copying bridge_source and putting the OS values in place of its one
// placeholder. The result defines window.__ORVANE_OS__ as a frozen, non-writable, non-configurable
// property, and does so only when window.__ORVANE_IPC__ is not already set. A second run in the
// same page therefore changes neither the values nor the transport.
std::string page_bridge_script(const nlohmann::json& os_values) {
  std::string script(bridge_source);
  // This text must match the token inside Object.freeze(...) in bridge_source character for
  // character. If only one of the two is changed, find no longer locates the spot.
  const std::string placeholder = "__OS_VALUES__";
  // The placeholder occurs once in bridge_source, so the first match is the argument of
  // Object.freeze. Whatever text script_literal makes of os_values lands there unquoted, so it
  // must read as a JavaScript expression; an object such as {type, platform} becomes the frozen
  // window.__ORVANE_OS__.
  script.replace(script.find(placeholder), placeholder.size(), script_literal(os_values));
  return script;
}

}  // namespace orvane::shell
