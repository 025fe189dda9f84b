// The page side of the Chromium backend's web messages, run first in every document: window.chrome.webview with
// postMessage, addEventListener and removeEventListener, over a DevTools binding that only this script keeps.
(() => {
    const binding = window["@BINDING@"];
    if (typeof binding !== "function") return;
    try {
        delete window["@BINDING@"];
    } catch (e) {}
    const send = (record) => binding(JSON.stringify(record));
    const listeners = [];
    const webview = {
        postMessage(message) {
            const json = JSON.stringify(message);
            if (json === undefined) throw new TypeError("The message cannot be sent as JSON");
            send({kind: "message", json});
        },
        addEventListener(type, listener) {
            if (type === "message" && typeof listener === "function" && !listeners.includes(listener))
                listeners.push(listener);
        },
        removeEventListener(type, listener) {
            const at = listeners.indexOf(listener);
            if (type === "message" && at >= 0) listeners.splice(at, 1);
        },
    };
    // The host's messages arrive here; each listener gets a MessageEvent whose data is the message.
    Object.defineProperty(webview, "@DELIVER@", {
        value: (data) => {
            const event = new MessageEvent("message", {data});
            for (const listener of listeners.slice()) {
                try {
                    listener.call(webview, event);
                } catch (error) {
                    setTimeout(() => { throw error; });
                }
            }
        },
    });
    if (!window.chrome) window.chrome = {};
    Object.defineProperty(window.chrome, "webview", {value: webview, enumerable: true});
    if (window === window.top) {
        document.addEventListener("fullscreenchange", () => send({kind: "fullscreen", value: !!document.fullscreenElement}));
    }
})();
