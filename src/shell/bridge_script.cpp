/*
 * Builds the JavaScript that a page uses to call the program and to hear its events. bridge_script
 * copies the template and fills its five marks. In the page, invoke copies the arguments through
 * sendable, posts them with the command name and the key, and settles its promise from the reply:
 * ok is parsed, error is thrown. listen stores the handler under a new id before it sends
 * event.listen, so an event that arrives ahead of the reply finds it, and removes it if the call
 * fails. deliver parses the payload once and logs a throwing handler, so the others still run.
 */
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

  const isArray = Array.isArray;
  const protoOf = Object.getPrototypeOf;
  const ownKeys = Object.keys;
  const plainProto = Object.prototype;
  const tagOf = Object.prototype.toString;
  const typeTag = (v) => tagOf.call(v).slice(8, -1);
  const maxLevels = @MAX_LEVELS@;

  function describe(e) {
    try {
      return String(e);
    } catch (_) {
      return 'an error';
    }
  }

  // A copy of the arguments as JSON carries them, or a string that says what cannot travel.
  // Anything else would reach the program changed or not at all, and its call would never be
  // answered; the copy also reads each getter once, here, where its error can be reported.
  function sendable(value, path, depth, ancestors) {
    switch (typeof value) {
      case 'string':
      case 'number':
      case 'boolean':
      case 'undefined':
        return value;
      case 'function':
      case 'symbol':
      case 'bigint':
        throw `${path} is a ${typeof value}`;
    }
    if (value === null) return null;
    if (ancestors.has(value)) throw `${path} contains itself`;
    if (depth + 1 > maxLevels) throw `${path} is nested deeper than ${maxLevels} levels`;
    ancestors.add(value);
    const at = (key) => {
      try {
        return value[key];
      } catch (e) {
        throw `reading ${path}${isArray(value) ? `[${key}]` : `.${key}`} failed: ${describe(e)}`;
      }
    };
    let copy;
    if (typeof value.toJSON === 'function') {
      let json;
      try {
        json = value.toJSON();
      } catch (e) {
        throw `${path}.toJSON() failed: ${describe(e)}`;
      }
      copy = sendable(json, path, depth + 1, ancestors);
    } else if (isArray(value)) {
      copy = [];
      for (let i = 0; i < value.length; i++) {
        const item = sendable(at(i), `${path}[${i}]`, depth + 1, ancestors);
        copy.push(item === undefined ? null : item);
      }
    } else {
      const proto = protoOf(value);
      if (proto !== plainProto && proto !== null) throw `${path} is not plain data (${typeTag(value)})`;
      copy = {};
      for (const key of ownKeys(value)) {
        const item = sendable(at(key), `${path}.${key}`, depth + 1, ancestors);
        if (item !== undefined) copy[key] = item;
      }
    }
    ancestors.delete(value);
    return copy;
  }

  function invoke(cmd, args) {
    let sent;
    try {
      const name = String(cmd);
      let data = {};
      if (args !== undefined) {
        try {
          data = sendable(args, 'args', 0, new Set());
        } catch (e) {
          return Promise.reject(`cannot send the arguments of ${name}: ${describe(e)}`);
        }
      }
      sent = post({ cmd: name, args: data, key });
    } catch (e) {
      return Promise.reject(`cannot send the call: ${describe(e)}`);
    }
    return sent.then((reply) => {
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

// Works on its own copy of the template, so each call starts with the marks in place. The text is
// tied to one window, since the label is written into it as a constant.
std::string bridge_script(std::string_view invoke_key, std::string_view window_label) {
    std::string script(kTemplate);
    // Replaces the first occurrence only, which is enough as the template holds each mark once.
    // For a mark that is not there, find gives npos and replace throws std::out_of_range, so a
    // mark must be renamed in the template and in its call together.
    auto fill = [&](std::string_view mark, std::string_view value) {
        std::size_t at = script.find(mark);
        script.replace(at, mark.size(), value);
    };
    // The marks for key and label stand bare in the template: json_string brings the quotes and
    // the escapes, so a quote inside a label cannot end the literal.
    fill("@KEY@", json_string(invoke_key));
    fill("@LABEL@", json_string(window_label));
    // The template already has quotes around these two marks, so the names go in as they are and
    // must hold no quote or backslash.
    fill("@OBJECT@", kBridgeObject);
    fill("@ENTRY@", kEventEntry);
    // Goes in as a bare number. sendable refuses an object or array when depth + 1 exceeds it, and
    // the arguments start at depth 0: with a limit of 3, {a: {b: {}}} passes at depths 0, 1 and 2,
    // and one more object inside the innermost is refused. A toJSON call uses up a level too.
    fill("@MAX_LEVELS@", std::to_string(kArgumentsMaxLevels));
    return script;
}

}  // namespace tirva::shell
