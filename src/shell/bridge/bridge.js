// The desktop shell's bootstrap, served as /bridge.js and loaded by the page before its own
// modules. It defines window.__KELVARIN__, through which the page calls the program's commands
// and follows its events (see docs/bridge.md).
(function () {
  "use strict";

  const CHANNEL_PREFIX = "__CHANNEL__:";
  const TOKEN_FRAGMENT = "#kelvarin-token=";
  const TOKEN_KEY = "kelvarin.bridge-token";

  // The launch hands the page its token in the address's fragment. It is kept in this origin's
  // session storage (isolated by port, unlike cookies, and kept across reloads of this tab) and
  // taken out of the address at once, before the interface reads its route from the fragment.
  function takeToken() {
    if (location.hash.startsWith(TOKEN_FRAGMENT)) {
      const fresh = location.hash.slice(TOKEN_FRAGMENT.length);
      history.replaceState(history.state, "", location.pathname + location.search);
      try {
        sessionStorage.setItem(TOKEN_KEY, fresh);
      } catch (_) {
        // Storage refused: the token still serves this page until it is reloaded.
      }
      return fresh;
    }
    try {
      return sessionStorage.getItem(TOKEN_KEY) || "";
    } catch (_) {
      return "";
    }
  }
  const token = takeToken();

  function parseBody(text) {
    try {
      return JSON.parse(text);
    } catch (_) {
      return text;
    }
  }

  async function request(path, body) {
    const response = await fetch(path, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Kelvarin-Token": token },
      body: JSON.stringify(body),
    });
    const answer = parseBody(await response.text());
    if (!response.ok) throw answer;
    return answer;
  }

  // ----- event stream -----
  const listeners = new Map(); // event name -> Set of handlers
  const channels = new Map(); // channel id -> { onMessage, next, held }
  const confirmations = new Set(); // subscription ids confirmed on the stream
  const confirmationWaiters = new Map(); // subscription id -> resolve
  let streamId = null;
  let streamWaiters = [];
  let lastEventId = null;
  // Whoever follows the stream's health: "open" once the program greets a stream, "error" when
  // the stream drops (the browser retries on its own, silently).
  const streamWatchers = new Set();

  function tellStreamWatchers(state) {
    for (const watcher of Array.from(streamWatchers)) {
      try {
        watcher(state);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function watchStream(watcher) {
    streamWatchers.add(watcher);
    return () => streamWatchers.delete(watcher);
  }

  function deliverChannel(id, index, message) {
    const channel = channels.get(id);
    if (!channel) return;
    channel.held.set(index, message);
    while (channel.held.has(channel.next)) {
      const next = channel.held.get(channel.next);
      channel.held.delete(channel.next);
      channel.next += 1;
      try {
        channel.onMessage(next);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function openStream() {
    let url = "/events?token=" + encodeURIComponent(token);
    if (lastEventId !== null) url += "&lastEventId=" + encodeURIComponent(lastEventId);
    const source = new EventSource(url);
    source.addEventListener("hello", (e) => {
      streamId = JSON.parse(e.data).streamId;
      const waiters = streamWaiters;
      streamWaiters = [];
      waiters.forEach((resolve) => resolve(streamId));
      tellStreamWatchers("open");
    });
    source.addEventListener("subscribed", (e) => {
      const id = JSON.parse(e.data).subscriptionId;
      const resolve = confirmationWaiters.get(id);
      if (resolve) {
        confirmationWaiters.delete(id);
        resolve();
      } else {
        confirmations.add(id);
      }
    });
    source.onmessage = (e) => {
      if (e.lastEventId) lastEventId = e.lastEventId;
      const message = JSON.parse(e.data);
      if (typeof message.channel === "string") {
        deliverChannel(message.channel, message.index, message.message);
        return;
      }
      for (const handler of Array.from(listeners.get(message.event) || [])) {
        try {
          handler(message.payload);
        } catch (error) {
          console.error(error);
        }
      }
    };
    source.onerror = () => {
      tellStreamWatchers("error");
      // The browser reconnects by itself (sending the last id) unless the stream was refused;
      // then open a new one after a pause, asking for what was missed.
      if (source.readyState === EventSource.CLOSED) {
        streamId = null;
        setTimeout(openStream, 1000);
      } else {
        streamId = null;
      }
    };
  }

  function currentStream() {
    if (streamId !== null) return Promise.resolve(streamId);
    return new Promise((resolve) => streamWaiters.push(resolve));
  }

  function confirmed(subscriptionId) {
    if (confirmations.delete(subscriptionId)) return Promise.resolve();
    return new Promise((resolve) => confirmationWaiters.set(subscriptionId, resolve));
  }

  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    // Registered before the subscription so that nothing sent after the confirmation is missed.
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    const unlisten = () => {
      const set = listeners.get(event);
      if (set) set.delete(entry);
    };
    try {
      for (;;) {
        const id = await currentStream();
        try {
          const answer = await request("/events/subscribe", { streamId: id, event });
          await confirmed(answer.subscriptionId);
          return unlisten;
        } catch (error) {
          // The stream was replaced while subscribing: subscribe on the new one.
          if (streamId !== id) continue;
          throw error;
        }
      }
    } catch (error) {
      unlisten();
      throw error;
    }
  }

  function randomId() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function channel(onMessage) {
    const id = randomId();
    channels.set(id, { onMessage, next: 0, held: new Map() });
    return {
      id,
      toJSON() {
        return CHANNEL_PREFIX + id;
      },
    };
  }

  async function invoke(command, args) {
    return request("/ipc/" + encodeURIComponent(command), args === undefined ? {} : args);
  }

  openStream();

  Object.defineProperty(window, "__KELVARIN__", {
    value: Object.freeze({ platform: "linux", invoke, listen, channel, watchStream }),
    writable: false,
    configurable: false,
  });
})();
