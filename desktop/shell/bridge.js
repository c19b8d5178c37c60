// window.nudo: commands, events and hiding the page's own window, over Qt's web channel.
(() => {
  'use strict';
  if (window.nudo) return;
  const QWebChannelClass = QWebChannel;
  const listeners = new Map();

  const deliver = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const bridge = new Promise((resolve) => {
    const connect = () => {
      if (typeof qt === 'undefined' || !qt.webChannelTransport) {
        setTimeout(connect, 5);
        return;
      }
      new QWebChannelClass(qt.webChannelTransport, (channel) => {
        const native = channel.objects.nudoBridge;
        native.eventRaised.connect(deliver);
        resolve(native);
      });
    };
    connect();
  });

  const call = (method, ...args) =>
    bridge.then((native) => new Promise((resolve, reject) => {
      native[method](...args, (answer) => {
        if (!answer.ok) {
          reject(answer.text);
          return;
        }
        resolve(JSON.parse(answer.text));
      });
    }));

  const nudo = Object.freeze({
    invoke(command, args) {
      return call('invoke', String(command), JSON.stringify(args === undefined ? {} : args));
    },
    listen(event, handler) {
      if (typeof handler !== 'function') {
        return Promise.reject('listen needs a handler function');
      }
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const handlers = listeners.get(name);
      const entry = (e) => handler(e);
      handlers.add(entry);
      // Native code sends only the events some handler of this page waits for.
      return bridge.then((native) => {
        if (handlers.has(entry)) native.listen(name);
        return () => {
          if (handlers.delete(entry) && handlers.size === 0) native.unlisten(name);
        };
      });
    },
    hideWindow() {
      return call('hideWindow');
    },
  });
  Object.defineProperty(window, 'nudo', { value: nudo, enumerable: true });
})();
