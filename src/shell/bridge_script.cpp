#include "shell/bridge_script.hpp"

#include "common/json_text.hpp"

namespace tirva::shell {
namespace {

// @KEY@ and @LABEL@ are JSON string literals, so the values stay data whatever they hold.
// Replies come back as {ok: "<json>"} or {error: "<message>"}; payloads as JSON text; both are
// parsed, never evaluated.
constexpr std::string_view kTemplate = R"JS((() => {
  'use strict';
  const key = @KEY@;
  const label = @LABEL@;
  const channel = window.webkit.messageHandlers.tirva;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const handlers = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return post({ cmd: String(cmd), args: args === undefined ? {} : args, key }).then((reply) => {
      if (reply && typeof reply.error === 'string') throw reply.error;
      return parse(reply.ok);
    });
  }

  async function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    handlers.set(id, { name, handler });
    try {
      await invoke('event.listen', { event: name, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return async () => {
      if (handlers.delete(id)) await invoke('event.unlisten', { event: name, eventId: id });
    };
  }

  function deliver(event, payloadText) {
    const payload = parse(payloadText);
    for (const [id, entry] of handlers) {
      if (entry.name !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '@OBJECT@', {
    value: Object.freeze({ invoke, listen, label }),
  });
  Object.defineProperty(window, '@ENTRY@', { value: deliver });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view window_label) {
    std::string script(kTemplate);
    auto fill = [&](std::string_view mark, std::string_view value) {
        std::size_t at = script.find(mark);
        script.replace(at, mark.size(), value);
    };
    fill("@KEY@", json_string(invoke_key));
    fill("@LABEL@", json_string(window_label));
    fill("@OBJECT@", kBridgeObject);
    fill("@ENTRY@", kEventEntry);
    return script;
}

}  // namespace tirva::shell
